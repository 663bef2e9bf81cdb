package memfs

import (
	"bytes"
	"errors"
	"io"
	"io/fs"
	"os"
)

var (
	errNotDir = errors.New("not a directory")
	errIsDir  = errors.New("is a directory")
)

// openNode opens a node as an fs.File of its own: a directory lists its
// children, a file reads its content from memory or, when the content was
// too large to hold, from the host file at SysPath.
func openNode(node *Node, name string) (fs.File, error) {
	if node.IsDir() {
		return &dirFile{node: node, name: name}, nil
	}
	if node.heldInMemory() {
		return &memFile{node: node, Reader: bytes.NewReader(node.Content)}, nil
	}
	host, err := os.Open(node.SysPath)
	if err != nil {
		return nil, &fs.PathError{Op: "open", Path: name, Err: err}
	}
	return &hostFile{node: node, File: host}, nil
}

// memFile reads a file held in memory.
type memFile struct {
	node *Node
	*bytes.Reader
}

func (f *memFile) Stat() (fs.FileInfo, error) { return f.node, nil }
func (f *memFile) Close() error               { return nil }

// hostFile reads a file that is not held in memory from the host; it
// describes itself as its node.
type hostFile struct {
	node *Node
	*os.File
}

func (f *hostFile) Stat() (fs.FileInfo, error) { return f.node, nil }

// dirFile lists a directory.
type dirFile struct {
	node    *Node
	name    string
	entries []fs.DirEntry // sorted, taken on the first ReadDir
	read    bool
	off     int
}

func (d *dirFile) Stat() (fs.FileInfo, error) { return d.node, nil }
func (d *dirFile) Close() error               { return nil }

func (d *dirFile) Read([]byte) (int, error) {
	return 0, &fs.PathError{Op: "read", Path: d.name, Err: errIsDir}
}

// ReadDir returns the next n entries, or with n <= 0 all that are left.
func (d *dirFile) ReadDir(n int) ([]fs.DirEntry, error) {
	if !d.read {
		d.entries, d.read = sortedEntries(d.node), true
	}
	rest := d.entries[d.off:]
	if n > 0 {
		if len(rest) == 0 {
			return nil, io.EOF
		}
		if n < len(rest) {
			rest = rest[:n]
		}
	}
	d.off += len(rest)
	return rest, nil
}
