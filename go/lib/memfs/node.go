package memfs

import (
	"io/fs"
	"time"
)

// Node is one file or directory of a MemFS: where it lives on the host
// (SysPath) and in the tree (Path), its metadata, its content when held in
// memory, and its children.
//
// A Node is also the file information of itself: it implements fs.FileInfo
// and fs.DirEntry.
type Node struct {
	// Parent is the directory that holds the node; nil for the root.
	Parent *Node
	// SysPath is the path of the file on the host it was read from.
	SysPath string
	// Path is the slash-separated path in the tree; "/" for the root.
	Path string
	// ContentType is the MIME type, possibly with parameters; empty for
	// directories.
	ContentType string
	// GenFuncName is the name of the function that creates the node in
	// generated source.
	GenFuncName string
	// Childs are the children of a directory, in the order they were added.
	Childs []*Node
	// Content is the file's bytes when held in memory; empty for
	// directories, empty files and files too large to hold.
	Content []byte

	name    string
	modTime time.Time
	size    int64
	mode    fs.FileMode
}

// AddChild appends child to the node's children and makes the node its
// parent. A child without a modification time gets the current time.
func (node *Node) AddChild(child *Node) {
	if child.modTime.IsZero() {
		child.modTime = time.Now()
	}
	node.Childs = append(node.Childs, child)
	child.Parent = node
}

// SetModTime sets the modification time.
func (node *Node) SetModTime(t time.Time) { node.modTime = t }

// SetModTimeUnix sets the modification time from seconds and nanoseconds
// since the Unix epoch; nanoseconds outside [0, 999999999] carry into the
// seconds.
func (node *Node) SetModTimeUnix(sec, nsec int64) { node.modTime = time.Unix(sec, nsec) }

// SetMode sets the mode word: permission bits and type flags laid out as
// in fs.FileMode.
func (node *Node) SetMode(mode fs.FileMode) { node.mode = mode }

// SetName sets the base name; "/" for the root.
func (node *Node) SetName(name string) { node.name = name }

// SetSize sets the size in bytes as the host reported it.
func (node *Node) SetSize(size int64) { node.size = size }

// Name returns the base name.
func (node *Node) Name() string { return node.name }

// Size returns the size in bytes; 0 for directories.
func (node *Node) Size() int64 { return node.size }

// Mode returns the mode word.
func (node *Node) Mode() fs.FileMode { return node.mode }

// ModTime returns the modification time; the zero time when unset.
func (node *Node) ModTime() time.Time { return node.modTime }

// IsDir reports whether the node is a directory.
func (node *Node) IsDir() bool { return node.mode.IsDir() }

// Sys returns the node itself.
func (node *Node) Sys() any { return node }

// Type returns the type bits of the mode word.
func (node *Node) Type() fs.FileMode { return node.mode.Type() }

// Info returns the node as file information.
func (node *Node) Info() (fs.FileInfo, error) { return node, nil }

// heldInMemory reports whether a file's bytes are in Content; a file too
// large to hold has a size but no content, and is read from its SysPath.
func (node *Node) heldInMemory() bool { return len(node.Content) > 0 || node.size == 0 }
