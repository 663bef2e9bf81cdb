// Package demo shows most of Go.
package demo

import (
	"fmt"
	"strings"
)

const Limit = 3

type Shape interface {
	Area() float64
}

type Rect struct {
	W, H float64 `json:"w"`
}

func (r Rect) Area() float64 { return r.W * r.H }

func Join[T fmt.Stringer](xs []T, sep string) (out string, err error) {
	var b strings.Builder
	for i, x := range xs {
		if i > 0 && sep != "" {
			b.WriteString(sep)
		}
		b.WriteString(x.String())
	}
	defer func() { recover() }()
	go func(ch chan<- int) { ch <- len(xs) }(make(chan int, 1))
	return b.String(), nil
}

var raw = `a raw string` + "\t\u00e9" + string('x') + fmt.Sprint(1.5e3, true, nil, iota)
