// The yardstick of the embed benchmark: a plain C loop that writes every
// byte of every file under DIR as "\xNN" into one file, through a 64 KiB
// buffer, then syncs it (as GoEmbed does). The files are read into memory
// first, as GoEmbed finds them in its mounted tree; only the writing is
// timed. Prints the output MB/s.
//
// usage: escape_yardstick DIR OUT
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct file {
  char* data;
  size_t len;
};
static struct file* files;
static size_t nfiles, capfiles;

static int collect(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)ftw;
  if (type != FTW_F) return 0;
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  char* data = malloc((size_t)st->st_size + 1);
  size_t len = fread(data, 1, (size_t)st->st_size, f);
  fclose(f);
  if (nfiles == capfiles) files = realloc(files, (capfiles = capfiles ? capfiles * 2 : 1024) * sizeof *files);
  files[nfiles].data = data;
  files[nfiles].len = len;
  ++nfiles;
  return 0;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: escape_yardstick DIR OUT\n");
    return 2;
  }
  if (nftw(argv[1], collect, 64, FTW_PHYS) != 0) {
    perror(argv[1]);
    return 1;
  }
  static const char hex[] = "0123456789ABCDEF";
  static char buf[1 << 16];
  double t0 = now();
  int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    perror(argv[2]);
    return 1;
  }
  size_t n = 0, total = 0;
  for (size_t i = 0; i < nfiles; ++i) {
    for (size_t j = 0; j < files[i].len; ++j) {
      unsigned char c = (unsigned char)files[i].data[j];
      buf[n++] = '\\';
      buf[n++] = 'x';
      buf[n++] = hex[c >> 4];
      buf[n++] = hex[c & 15];
      if (n == sizeof buf) {
        if (write(fd, buf, n) != (ssize_t)n) return perror(argv[2]), 1;
        total += n;
        n = 0;
      }
    }
  }
  if (n > 0 && write(fd, buf, n) != (ssize_t)n) return perror(argv[2]), 1;
  total += n;
  if (fsync(fd) != 0 || close(fd) != 0) return perror(argv[2]), 1;
  double secs = now() - t0;
  printf("yardstick %s: %.1f MB source in %.3f s: %.0f MB/s of source\n", argv[2], (double)total / 1e6, secs,
         (double)total / 1e6 / secs);
  return 0;
}
