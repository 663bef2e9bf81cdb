package memfs

import (
	"errors"
	"io"
	"io/fs"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"testing"
	"testing/fstest"
	"time"
)

const modTime = 1778824934 // 2026-05-15 06:02:14 UTC

// file and dir make nodes the way generated source does.
func file(path, name, ctype, content string, sec int64) *Node {
	n := &Node{SysPath: "site" + path, Path: path, ContentType: ctype, Content: []byte(content)}
	n.SetMode(0o644)
	n.SetModTimeUnix(sec, 5)
	n.SetName(name)
	n.SetSize(int64(len(content)))
	return n
}

func dir(path, name string, sec int64, childs ...*Node) *Node {
	n := &Node{SysPath: "site" + path, Path: path}
	n.SetMode(fs.ModeDir | 0o755)
	if sec != 0 {
		n.SetModTimeUnix(sec, 0)
	}
	n.SetName(name)
	for _, c := range childs {
		n.AddChild(c)
	}
	return n
}

// testTree builds a tree as generated source does: the index gets copies
// of nodes that the tree holds as well, and a template added beside the
// scan under an unrooted path.
func testTree(t *testing.T) *MemFS {
	t.Helper()
	build := func() *Node {
		return dir("/", "/", modTime,
			file("/index.html", "index.html", "text/html; charset=utf-8", "<p>home</p>", modTime+1),
			dir("/guide", "guide", modTime+2,
				file("/guide/index.html", "index.html", "text/html; charset=utf-8", "<p>guide</p>", modTime+3),
				file("/guide/b.txt", "b.txt", "text/x-custom", "b", modTime+4)),
			dir("/assets", "assets", modTime+5,
				file("/assets/z.bin", "z.bin", "application/octet-stream", "\x00\xFF", modTime+6),
				file("/assets/caf\u00e9.txt", "caf\u00e9.txt", "text/plain; charset=utf-8", "\u00e9", modTime+7),
				file("/assets/a.txt", "a.txt", "text/plain; charset=utf-8", "", modTime+8)),
			dir("_internal", "_internal", 0,
				file("_internal/.template", ".template", "text/plain; charset=utf-8", "{{.Body}}", modTime+9)))
	}
	mfs := &MemFS{PathNodes: NewPathNode(), Opts: &Options{Root: "site/", Excludes: []string{`^\..*`}}}
	mfs.PathNodes.Set("/", build())
	mfs.PathNodes.Set("/guide/b.txt", file("/guide/b.txt", "b.txt", "text/x-custom", "stale copy", modTime))
	mfs.Root = mfs.PathNodes.Get("/")
	if err := mfs.Init(); err != nil {
		t.Fatal(err)
	}
	return mfs
}

func TestInit(t *testing.T) {
	mfs := testTree(t)
	if mfs.Opts.Root != "site" || mfs.Opts.MaxFileSize != DefaultMaxFileSize {
		t.Errorf("options not completed: %+v", mfs.Opts)
	}
	// The index and the tree hold the same node for a path.
	guide := mfs.Root.Childs[1]
	if got := mfs.PathNodes.Get("/guide/b.txt"); got != guide.Childs[1] || got.Parent != guide {
		t.Errorf("index holds %p (parent %p), tree %p", got, got.Parent, guide.Childs[1])
	}
	// A directory without a time got the time it was attached at.
	if internal := mfs.PathNodes.Get("_internal"); internal.ModTime().IsZero() {
		t.Error("attached directory has no modification time")
	}

	bad := &MemFS{Root: dir("/", "/", 0), Opts: &Options{Includes: []string{"("}}}
	if err := bad.Init(); err == nil {
		t.Error("Init accepted a pattern that does not compile")
	}
	if err := (&MemFS{}).Init(); err == nil {
		t.Error("Init accepted a tree without root")
	}
}

func TestGet(t *testing.T) {
	mfs := testTree(t)
	for _, tc := range []struct{ path, want string }{
		{"/", "/"},
		{" /guide/ ", "/guide"},
		{"/guide/b.txt", "/guide/b.txt"},
		{"_internal/.template", "_internal/.template"},
	} {
		node, err := mfs.Get(tc.path)
		if err != nil || node.Path != tc.want {
			t.Errorf("Get(%q) = %v, %v; want %s", tc.path, node, err, tc.want)
		}
	}
	if _, err := mfs.Get("/nothing"); !errors.Is(err, fs.ErrNotExist) {
		t.Errorf("Get of a missing path: %v", err)
	}
	if _, err := mfs.Get(" "); err == nil || err.Error() != "Get: empty path" {
		t.Errorf("Get of an empty path: %v", err)
	}
	if _, err := (*MemFS)(nil).Get("/"); !errors.Is(err, fs.ErrNotExist) {
		t.Errorf("Get on a nil file system: %v", err)
	}
}

func TestFS(t *testing.T) {
	mfs := testTree(t)
	if err := fstest.TestFS(mfs, "index.html", "guide/b.txt", "assets/caf\u00e9.txt", "assets/z.bin",
		"_internal/.template"); err != nil {
		t.Fatal(err)
	}
	data, err := fs.ReadFile(mfs, "assets/z.bin")
	if err != nil || string(data) != "\x00\xFF" {
		t.Errorf("ReadFile = %q, %v", data, err)
	}
	entries, err := fs.ReadDir(mfs, ".")
	if err != nil || len(entries) != 4 || entries[0].Name() != "_internal" || entries[3].Name() != "index.html" {
		t.Errorf("ReadDir(.) = %v, %v", entries, err)
	}
	for _, name := range []string{"/index.html", "../x", "guide/"} {
		if _, err := mfs.Open(name); !errors.Is(err, fs.ErrInvalid) {
			t.Errorf("Open(%q): %v", name, err)
		}
	}
	if _, err := mfs.ReadDir("index.html"); err == nil {
		t.Error("ReadDir of a file succeeded")
	}
}

func TestReadDirInSteps(t *testing.T) {
	f, err := testTree(t).Open("assets")
	if err != nil {
		t.Fatal(err)
	}
	d := f.(fs.ReadDirFile)
	var names []string
	for {
		entries, err := d.ReadDir(2)
		if err == io.EOF {
			break
		}
		if err != nil || len(entries) == 0 {
			t.Fatalf("ReadDir(2) = %v, %v", entries, err)
		}
		for _, e := range entries {
			names = append(names, e.Name())
		}
	}
	if want := "[a.txt café.txt z.bin]"; fmtNames(names) != want {
		t.Errorf("listed %v, want %s", names, want)
	}
}

func fmtNames(names []string) string {
	out := "["
	for i, n := range names {
		if i > 0 {
			out += " "
		}
		out += n
	}
	return out + "]"
}

// A file too large to hold in memory has a size but no content, and is read
// from its host path.
func TestFileNotHeldIsReadFromHost(t *testing.T) {
	host := filepath.Join(t.TempDir(), "big.dat")
	if err := os.WriteFile(host, []byte("large content"), 0o644); err != nil {
		t.Fatal(err)
	}
	big := file("/big.dat", "big.dat", "application/octet-stream", "", modTime)
	big.SysPath, big.Content = host, nil
	big.SetSize(13)
	mfs := &MemFS{Root: dir("/", "/", modTime, big)}
	if err := mfs.Init(); err != nil {
		t.Fatal(err)
	}
	data, err := fs.ReadFile(mfs, "big.dat")
	if err != nil || string(data) != "large content" {
		t.Errorf("ReadFile = %q, %v", data, err)
	}
	info, err := fs.Stat(mfs, "big.dat")
	if err != nil || info.Sys() != big {
		t.Errorf("Stat = %v, %v", info, err)
	}
	os.Remove(host)
	if _, err := mfs.Open("big.dat"); !errors.Is(err, fs.ErrNotExist) {
		t.Errorf("Open of a vanished host file: %v", err)
	}
}

func TestFileServer(t *testing.T) {
	mfs := testTree(t)
	srv := httptest.NewServer(FileServer(mfs))
	defer srv.Close()
	lastMod := time.Unix(modTime+4, 0).UTC().Format(http.TimeFormat)
	for _, tc := range []struct {
		path, header, value string
		status              int
		ctype, body         string
	}{
		// The node's type, not the extension's.
		{"/guide/b.txt", "", "", 200, "text/x-custom", "b"},
		{"/guide/b.txt", "If-Modified-Since", lastMod, 304, "", ""},
		{"/guide/b.txt", "If-Modified-Since", time.Unix(modTime, 0).UTC().Format(http.TimeFormat), 200, "text/x-custom", "b"},
		{"/assets/z.bin", "Range", "bytes=1-", 206, "application/octet-stream", "\xFF"},
		{"/guide/", "", "", 200, "text/html; charset=utf-8", "<p>guide</p>"},
		{"/guide", "", "", 301, "", ""},
		{"/guide/index.html", "", "", 301, "", ""},
		{"/guide/b.txt/", "", "", 301, "", ""},
		{"/assets/", "", "", 200, "text/html; charset=utf-8",
			"<pre>\n<a href=\"a.txt\">a.txt</a>\n<a href=\"caf%C3%A9.txt\">café.txt</a>\n<a href=\"z.bin\">z.bin</a>\n</pre>\n"},
		{"/nothing", "", "", 404, "text/plain; charset=utf-8", "404 page not found\n"},
	} {
		req, _ := http.NewRequest("GET", srv.URL+tc.path, nil)
		if tc.header != "" {
			req.Header.Set(tc.header, tc.value)
		}
		resp, err := http.DefaultTransport.RoundTrip(req)
		if err != nil {
			t.Fatal(err)
		}
		body, _ := io.ReadAll(resp.Body)
		resp.Body.Close()
		if resp.StatusCode != tc.status || resp.Header.Get("Content-Type") != tc.ctype || string(body) != tc.body {
			t.Errorf("GET %s %s: %d %q %q; want %d %q %q", tc.path, tc.header, resp.StatusCode,
				resp.Header.Get("Content-Type"), body, tc.status, tc.ctype, tc.body)
		}
		if tc.path == "/guide/b.txt" && tc.status == 200 && resp.Header.Get("Last-Modified") != lastMod {
			t.Errorf("Last-Modified %q, want %q", resp.Header.Get("Last-Modified"), lastMod)
		}
	}
}
