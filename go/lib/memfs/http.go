package memfs

import (
	"net/http"
	"path"
	"strings"
)

// FileServer returns a handler that serves the tree as net/http's file
// server does (http.FileServer(http.FS(mfs))): directory listings and
// index.html pages, redirects, Last-Modified and If-Modified-Since, byte
// ranges, the same 404 answers. A file is served with its node's content
// type, so it is the type velmo chose when it embedded the file rather than
// the one the serving host's MIME table gives its extension.
func FileServer(mfs *MemFS) http.Handler {
	return &fileServer{mfs: mfs, files: http.FileServer(http.FS(mfs))}
}

type fileServer struct {
	mfs   *MemFS
	files http.Handler
}

func (s *fileServer) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	if ctype := s.contentType(r.URL.Path); ctype != "" {
		w.Header().Set("Content-Type", ctype)
	}
	s.files.ServeHTTP(w, r)
}

// contentType returns the content type of the file that net/http's file
// server answers a URL path with, or "" when it answers with a redirect, a
// listing or an error (which set their own).
func (s *fileServer) contentType(urlPath string) string {
	if !strings.HasPrefix(urlPath, "/") {
		urlPath = "/" + urlPath
	}
	if strings.HasSuffix(urlPath, "/index.html") {
		return "" // redirected to the directory
	}
	name := strings.TrimPrefix(path.Clean(urlPath), "/")
	if name == "" {
		name = "."
	}
	node, err := s.mfs.lookup("open", name)
	if err != nil {
		return ""
	}
	trailingSlash := strings.HasSuffix(urlPath, "/")
	if node.IsDir() != trailingSlash {
		return "" // redirected to the other form
	}
	if node.IsDir() {
		if node, err = s.mfs.lookup("open", path.Join(name, "index.html")); err != nil || node.IsDir() {
			return ""
		}
	}
	return node.ContentType
}
