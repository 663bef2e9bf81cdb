// Command site serves the web site that `velmo embed` compiled into
// site_gen.go.
package main

import (
	"flag"
	"log"
	"net"
	"net/http"

	"velmo/lib/memfs"
)

// memFS holds the embedded site; site_gen.go fills it before main runs.
var memFS *memfs.MemFS

func main() {
	addr := flag.String("addr", "127.0.0.1:8080", "address to listen on")
	flag.Parse()
	ln, err := net.Listen("tcp", *addr)
	if err != nil {
		log.Fatal(err)
	}
	log.Printf("serving http://%s", ln.Addr())
	log.Fatal(http.Serve(ln, memfs.FileServer(memFS)))
}
