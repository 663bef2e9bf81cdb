// The yardstick of the convert benchmark: one process that walks a tree,
// converts each ".md" file with libcmark and writes the page beside it
// (same name, ".html"), the least any Markdown site tool has to do.
//
// usage: cmark_loop DIR
#define _XOPEN_SOURCE 700
#include <cmark.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static char* readAll(const char* path, size_t* len) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t cap = 1 << 16, n = 0;
  char* buf = malloc(cap);
  for (size_t got; buf != NULL && (got = fread(buf + n, 1, cap - n, f)) > 0;) {
    n += got;
    if (n == cap) buf = realloc(buf, cap *= 2);
  }
  fclose(f);
  *len = n;
  return buf;
}

static int convert(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)ftw;
  size_t plen = strlen(path);
  if (type != FTW_F || plen < 3 || strcmp(path + plen - 3, ".md") != 0) return 0;
  size_t len;
  char* src = readAll(path, &len);
  if (src == NULL) {
    perror(path);
    ++failures;
    return 0;
  }
  char* html = cmark_markdown_to_html(src, len, CMARK_OPT_DEFAULT);
  char* out = malloc(plen + 3);
  memcpy(out, path, plen - 3);
  strcpy(out + plen - 3, ".html");
  FILE* f = fopen(out, "wb");
  if (f == NULL || fwrite(html, 1, strlen(html), f) != strlen(html) || fclose(f) != 0) {
    perror(out);
    ++failures;
  }
  free(out);
  free(html);
  free(src);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: cmark_loop DIR\n");
    return 2;
  }
  if (nftw(argv[1], convert, 64, FTW_PHYS) != 0) {
    perror(argv[1]);
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
