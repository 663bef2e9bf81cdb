// Package memfs holds a tree of files in memory, as rebuilt by the source
// file that `velmo embed` writes, and serves it through the standard
// library's file-system interfaces.
//
// The generated file fills a package-level variable of type *MemFS, which
// the program declares:
//
//	var memFS *memfs.MemFS
//
// Its init function builds every node, indexes it by path and calls Init,
// so the tree is ready before main runs. MemFS implements fs.FS,
// fs.ReadDirFS and fs.StatFS; FileServer serves it with net/http:
//
//	http.Handle("/", memfs.FileServer(memFS))
//
// A tree is built once and then only read: once Init has returned it may be
// read by many goroutines at once. The setters and AddChild build a tree;
// changing a tree that is being served is a data race.
package memfs

import (
	"errors"
	"fmt"
	"io/fs"
	"regexp"
	"strings"
)

// DefaultMaxFileSize is the content-holding limit used when
// Options.MaxFileSize is 0: 5 MiB.
const DefaultMaxFileSize = 5 << 20

// EmbedOptions are the options the tree was embedded with.
type EmbedOptions struct {
	// CommentHeader is the text at the top of the generated file.
	CommentHeader string
	// PackageName is the package of the generated file.
	PackageName string
	// VarName is the variable that receives the MemFS.
	VarName string
	// GoFileName is the path of the generated file.
	GoFileName string
	// WithoutModTime is true when modification times were left out.
	WithoutModTime bool
}

// Options are the options a MemFS was made with.
type Options struct {
	// Embed holds the options of the generated source.
	Embed EmbedOptions
	// Root is the host directory the tree was read from.
	Root string
	// Includes and Excludes are the regular expressions (RE2 syntax) on
	// host paths that chose which files entered the tree.
	Includes []string
	Excludes []string
	// MaxFileSize is the largest file whose content is held in memory:
	// 0 means DefaultMaxFileSize, a negative value that none is held.
	MaxFileSize int64
}

// MemFS is a tree of nodes with an index from tree path to node.
type MemFS struct {
	// PathNodes indexes every node by its Path.
	PathNodes *PathNode
	// Root is the root directory, tree path "/".
	Root *Node
	// Opts are the options the tree was made with.
	Opts *Options
}

// Init completes the options and links the index to the tree: every node
// reachable from Root is indexed under its Path, so that a look-up and a
// walk from Root meet the same node. The generated source calls it once
// the tree is built. Init fails when a pattern does not compile or when
// there is no root node.
func (mfs *MemFS) Init() error {
	if mfs.Opts == nil {
		mfs.Opts = &Options{}
	}
	if mfs.PathNodes == nil {
		mfs.PathNodes = NewPathNode()
	}
	if err := mfs.Opts.init(); err != nil {
		return fmt.Errorf("Init: %w", err)
	}
	if mfs.Root == nil {
		mfs.Root = mfs.PathNodes.Get("/")
	}
	if mfs.Root == nil {
		return errors.New("Init: no root node: the tree is built by the source that velmo embed writes")
	}
	mfs.index(mfs.Root)
	return nil
}

// index indexes node and everything below it under their paths.
func (mfs *MemFS) index(node *Node) {
	mfs.PathNodes.Set(node.Path, node)
	for _, child := range node.Childs {
		mfs.index(child)
	}
}

func (opts *Options) init() error {
	if opts.MaxFileSize == 0 {
		opts.MaxFileSize = DefaultMaxFileSize
	}
	opts.Root = strings.TrimSuffix(opts.Root, "/")
	if opts.Root == "" {
		opts.Root = "."
	}
	// The patterns chose the files when the tree was made; a tree whose
	// patterns do not compile was not made by velmo.
	for _, p := range append(append([]string{}, opts.Includes...), opts.Excludes...) {
		if _, err := regexp.Compile(p); err != nil {
			return err
		}
	}
	return nil
}

// Get returns the node of a tree path such as "/guide/intro.html". Blanks
// around the path and one trailing "/" are ignored. A path that is not in
// the tree fails with an error that matches fs.ErrNotExist.
func (mfs *MemFS) Get(path string) (*Node, error) {
	path = strings.TrimSpace(path)
	if path == "" {
		return nil, errors.New("Get: empty path")
	}
	if path != "/" {
		path = strings.TrimSuffix(path, "/")
	}
	if mfs != nil {
		if node := mfs.PathNodes.Get(path); node != nil {
			return node, nil
		}
	}
	return nil, fmt.Errorf("Get %q: %w", path, fs.ErrNotExist)
}
