package memfs

import (
	"io/fs"
	"sort"
)

// The standard library's file-system interfaces, so that fs.WalkDir,
// fs.ReadFile, template.ParseFS and http.FS accept a MemFS.
var (
	_ fs.FS        = (*MemFS)(nil)
	_ fs.ReadDirFS = (*MemFS)(nil)
	_ fs.StatFS    = (*MemFS)(nil)
)

// Open opens the file or directory of a name in fs.FS form: slash-separated
// and unrooted ("guide/intro.html"; "." is the root). Each call returns a
// file of its own, so one node can be read by many goroutines at once.
func (mfs *MemFS) Open(name string) (fs.File, error) {
	node, err := mfs.lookup("open", name)
	if err != nil {
		return nil, err
	}
	return openNode(node, name)
}

// Stat returns the node of name as file information.
func (mfs *MemFS) Stat(name string) (fs.FileInfo, error) {
	node, err := mfs.lookup("stat", name)
	if err != nil {
		return nil, err
	}
	return node, nil
}

// ReadDir returns the entries of the directory name, sorted by name.
func (mfs *MemFS) ReadDir(name string) ([]fs.DirEntry, error) {
	node, err := mfs.lookup("readdir", name)
	if err != nil {
		return nil, err
	}
	if !node.IsDir() {
		return nil, &fs.PathError{Op: "readdir", Path: name, Err: errNotDir}
	}
	return sortedEntries(node), nil
}

// lookup finds the node of an fs.FS name. Scanned nodes are indexed under
// rooted paths ("/a/b"), nodes added beside the scan under unrooted ones
// ("_internal/.template"): both forms are asked.
func (mfs *MemFS) lookup(op, name string) (*Node, error) {
	if !fs.ValidPath(name) {
		return nil, &fs.PathError{Op: op, Path: name, Err: fs.ErrInvalid}
	}
	var node *Node
	if mfs != nil {
		if name == "." {
			node = mfs.Root
		} else if node = mfs.PathNodes.Get("/" + name); node == nil {
			node = mfs.PathNodes.Get(name)
		}
	}
	if node == nil {
		return nil, &fs.PathError{Op: op, Path: name, Err: fs.ErrNotExist}
	}
	return node, nil
}

// sortedEntries returns the children of a directory sorted by name (a tree
// keeps them in the order they were added).
func sortedEntries(dir *Node) []fs.DirEntry {
	entries := make([]fs.DirEntry, len(dir.Childs))
	for i, child := range dir.Childs {
		entries[i] = child
	}
	sort.Slice(entries, func(i, j int) bool { return entries[i].Name() < entries[j].Name() })
	return entries
}
