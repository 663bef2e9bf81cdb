package memfs

import (
	"sort"
	"sync"
)

// PathNode is the index of a MemFS from tree path to node. It is safe for
// use by several goroutines at once.
type PathNode struct {
	mu sync.RWMutex
	v  map[string]*Node
}

// NewPathNode returns an empty index.
func NewPathNode() *PathNode { return &PathNode{v: make(map[string]*Node)} }

// Get returns the node indexed under path, or nil.
func (pn *PathNode) Get(path string) *Node {
	if pn == nil {
		return nil
	}
	pn.mu.RLock()
	defer pn.mu.RUnlock()
	return pn.v[path]
}

// Set indexes node under path, replacing any entry. An empty path or a nil
// node is ignored.
func (pn *PathNode) Set(path string, node *Node) {
	if path == "" || node == nil {
		return
	}
	pn.mu.Lock()
	defer pn.mu.Unlock()
	if pn.v == nil {
		pn.v = make(map[string]*Node)
	}
	pn.v[path] = node
}

// Delete removes the entry of path, if any.
func (pn *PathNode) Delete(path string) {
	pn.mu.Lock()
	defer pn.mu.Unlock()
	delete(pn.v, path)
}

// Paths returns every indexed path in ascending byte order.
func (pn *PathNode) Paths() []string {
	pn.mu.RLock()
	defer pn.mu.RUnlock()
	paths := make([]string, 0, len(pn.v))
	for p := range pn.v {
		paths = append(paths, p)
	}
	sort.Strings(paths)
	return paths
}

// Nodes returns every indexed node, in no particular order.
func (pn *PathNode) Nodes() []*Node {
	pn.mu.RLock()
	defer pn.mu.RUnlock()
	nodes := make([]*Node, 0, len(pn.v))
	for _, n := range pn.v {
		nodes = append(nodes, n)
	}
	return nodes
}
