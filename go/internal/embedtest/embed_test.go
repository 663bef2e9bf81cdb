// Package embedtest checks the whole path of a Go user: `velmo embed` of a
// site, `go vet` and `go build` of the output with a small server program,
// and the running program's answers against the files on disk and against
// net/http's file server over the same directory.
package embedtest

import (
	"bufio"
	"bytes"
	"io"
	"io/fs"
	"net/http"
	"net/http/httptest"
	"net/url"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"
	"time"
)

// The site: pages in two directories, a directory without index page, a
// binary file, a file with a non-ASCII name and one with a quote, a
// backslash and a backquote in its name; wantType is the content
// type of every file the embedded site holds.
var (
	sources = map[string]string{
		"index.md":                               "---\ntitle: Home\n---\n# Home\n\nSee [the guide](guide/).\n",
		"guide/index.adoc":                       "= Guide\n\nThe guide.\n",
		"guide/intro.md":                         "# Intro\n\nFirst steps.\n",
		"assets/style.css":                       "body { color: #333; }\n",
		"assets/na\u00efve r\u00e9sum\u00e9.txt": "caf\u00e9 \u2615\n",
		"assets/logo.png":                        "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + string(allBytes()),
		"assets/data.bin":                        string(allBytes()),
		"assets/q\"uote\\back`tick.txt":          "odd name\n",
	}
	wantType = map[string]string{
		"index.html":                             "text/html; charset=utf-8",
		"guide/index.html":                       "text/html; charset=utf-8",
		"guide/intro.html":                       "text/html; charset=utf-8",
		"assets/style.css":                       "text/css; charset=utf-8",
		"assets/na\u00efve r\u00e9sum\u00e9.txt": "text/plain; charset=utf-8",
		"assets/logo.png":                        "image/png",
		"assets/data.bin":                        "application/octet-stream",
		"assets/q\"uote\\back`tick.txt":          "text/plain; charset=utf-8",
	}
)

func allBytes() []byte {
	b := make([]byte, 256)
	for i := range b {
		b[i] = byte(i)
	}
	return b
}

func TestEmbeddedSiteServesLikeTheDisk(t *testing.T) {
	velmo := os.Getenv("VELMO")
	if velmo == "" {
		t.Skip("VELMO is not set: it names the velmo program to test (CTest sets it)")
	}
	work := t.TempDir()
	site := filepath.Join(work, "site")
	for name, content := range sources {
		writeFile(t, filepath.Join(site, name), content)
	}
	app := filepath.Join(work, "app")
	module, err := filepath.Abs("../..")
	if err != nil {
		t.Fatal(err)
	}
	writeFile(t, filepath.Join(app, "go.mod"),
		"module example.com/site\n\ngo 1.19\n\nrequire velmo v0.0.0\n\nreplace velmo => "+module+"\n")
	program, err := os.ReadFile("testdata/main.go")
	if err != nil {
		t.Fatal(err)
	}
	writeFile(t, filepath.Join(app, "main.go"), string(program))

	run(t, work, velmo, "-out", "app/site_gen.go", "embed", "site")
	run(t, app, "go", "vet", ".")
	run(t, app, "go", "build", "-o", "site", ".")
	base := start(t, filepath.Join(app, "site"))

	// Every embedded file, byte for byte, with its type and time.
	served := 0
	err = filepath.WalkDir(site, func(path string, d fs.DirEntry, err error) error {
		if err != nil || d.IsDir() || isSource(path) {
			return err
		}
		rel, _ := filepath.Rel(site, path)
		rel = filepath.ToSlash(rel)
		disk, err := os.ReadFile(path)
		if err != nil {
			return err
		}
		info, _ := d.Info()
		lastMod := info.ModTime().UTC().Format(http.TimeFormat)
		// net/http's file server answers an index page at its directory.
		target := base + "/" + escape(strings.TrimSuffix(rel, "index.html"))
		resp, body := get(t, target, "")
		if resp.StatusCode != 200 || !bytes.Equal(body, disk) {
			t.Errorf("%s: status %d, %d bytes; want 200 and the %d bytes on disk", rel, resp.StatusCode, len(body), len(disk))
		}
		if got, want := resp.Header.Get("Content-Type"), wantType[rel]; got != want {
			t.Errorf("%s: Content-Type %q, want %q", rel, got, want)
		}
		if got := resp.Header.Get("Last-Modified"); got != lastMod {
			t.Errorf("%s: Last-Modified %q, want %q", rel, got, lastMod)
		}
		if resp, _ := get(t, target, lastMod); resp.StatusCode != http.StatusNotModified {
			t.Errorf("%s: If-Modified-Since its own time answers %d, want 304", rel, resp.StatusCode)
		}
		served++
		return nil
	})
	if err != nil {
		t.Fatal(err)
	}
	if served != len(wantType) {
		t.Errorf("%d files on disk to serve, want %d", served, len(wantType))
	}

	// Directories and missing paths answer as net/http's file server over
	// the same directory does.
	disk := httptest.NewServer(http.FileServer(http.Dir(site)))
	defer disk.Close()
	for _, path := range []string{"/", "/index.html", "/guide", "/guide/", "/assets", "/assets/",
		"/missing", "/assets/missing.png", "/assets/logo.png/", "/index.md"} {
		if path == "/index.md" {
			// A markup source is not embedded: the embedded site has no such file.
			if resp, _ := get(t, base+path, ""); resp.StatusCode != 404 {
				t.Errorf("GET %s: %d, want 404", path, resp.StatusCode)
			}
			continue
		}
		want, wantBody := get(t, disk.URL+path, "")
		got, gotBody := get(t, base+path, "")
		for _, h := range []string{"Content-Type", "Location", "Last-Modified"} {
			if got.Header.Get(h) != want.Header.Get(h) {
				t.Errorf("GET %s: %s %q, net/http's file server answers %q", path, h, got.Header.Get(h), want.Header.Get(h))
			}
		}
		if got.StatusCode != want.StatusCode || !bytes.Equal(gotBody, wantBody) {
			t.Errorf("GET %s: %d %q; net/http's file server answers %d %q", path, got.StatusCode, gotBody,
				want.StatusCode, wantBody)
		}
	}
}

func isSource(path string) bool {
	ext := filepath.Ext(path)
	return ext == ".md" || ext == ".adoc"
}

// escape writes a slash-separated path as the path of a URL.
func escape(rel string) string { return (&url.URL{Path: rel}).EscapedPath() }

func writeFile(t *testing.T, path, content string) {
	t.Helper()
	if err := os.MkdirAll(filepath.Dir(path), 0o755); err != nil {
		t.Fatal(err)
	}
	if err := os.WriteFile(path, []byte(content), 0o644); err != nil {
		t.Fatal(err)
	}
}

func run(t *testing.T, dir, name string, args ...string) {
	t.Helper()
	cmd := exec.Command(name, args...)
	cmd.Dir = dir
	if out, err := cmd.CombinedOutput(); err != nil {
		t.Fatalf("%s %s: %v\n%s", name, strings.Join(args, " "), err, out)
	}
}

// start runs the server program on a free loopback port and returns its
// base URL, read from the line it logs.
func start(t *testing.T, program string) string {
	t.Helper()
	cmd := exec.Command(program, "-addr", "127.0.0.1:0")
	stderr, err := cmd.StderrPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() {
		cmd.Process.Kill()
		cmd.Wait()
	})
	found := make(chan string, 1)
	go func() {
		lines := bufio.NewScanner(stderr)
		for lines.Scan() {
			if _, base, ok := strings.Cut(lines.Text(), "serving "); ok {
				found <- base
				break
			}
		}
		io.Copy(io.Discard, stderr)
	}()
	select {
	case base := <-found:
		return base
	case <-time.After(10 * time.Second):
		t.Fatal("the server did not say where it listens")
		return ""
	}
}

func get(t *testing.T, target, ifModifiedSince string) (*http.Response, []byte) {
	t.Helper()
	req, err := http.NewRequest("GET", target, nil)
	if err != nil {
		t.Fatal(err)
	}
	if ifModifiedSince != "" {
		req.Header.Set("If-Modified-Since", ifModifiedSince)
	}
	resp, err := http.DefaultTransport.RoundTrip(req)
	if err != nil {
		t.Fatal(err)
	}
	defer resp.Body.Close()
	body, err := io.ReadAll(resp.Body)
	if err != nil {
		t.Fatal(err)
	}
	return resp, body
}
