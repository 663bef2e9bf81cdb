/* The floor under converting a tree of many small pages: the kernel's
 * cost of making the files alone. For every "NAME.md" of the directories
 * under ROOT it writes BYTES bytes into a new "NAME.html" beside it (open
 * with O_CREAT | O_EXCL, one write, close), on THREADS threads that each
 * take a whole directory at a time, as the page converters spread theirs.
 *
 * MODE names how each file is made, to compare the ways of writing a file
 * so that no reader ever sees it half-written:
 *   create   openat(O_CREAT | O_EXCL) of the name itself: the floor;
 *   tmpfile  an unnamed file (O_TMPFILE) given its name by linkat through
 *            /proc/self/fd (the file system keeps it on its orphan list
 *            until then);
 *   rename   a temporary name beside it (O_CREAT | O_EXCL), renamed into
 *            place with renameat.
 *
 * usage: create_loop ROOT BYTES THREADS [create|tmpfile|rename]
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char** dirs;
static size_t ndirs;
static atomic_size_t next;
static char* page;
static size_t pageBytes;
static atomic_int failed;
static enum { modeCreate, modeTmpfile, modeRename } mode = modeCreate;

/* Writes the page into dfd/name the way mode says; 0 on success. */
static int makePage(int dfd, const char* name) {
  if (mode == modeCreate) {
    int fd = openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    int bad = write(fd, page, pageBytes) != (ssize_t)pageBytes;
    return close(fd) != 0 || bad ? -1 : 0;
  }
  if (mode == modeTmpfile) {
    int fd = openat(dfd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int bad = write(fd, page, pageBytes) != (ssize_t)pageBytes ||
              linkat(AT_FDCWD, self, dfd, name, AT_SYMLINK_FOLLOW) != 0;
    return close(fd) != 0 || bad ? -1 : 0;
  }
  char tmp[600];
  snprintf(tmp, sizeof tmp, ".%s.tmp-%d", name, (int)getpid());
  int fd = openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int bad = write(fd, page, pageBytes) != (ssize_t)pageBytes;
  bad = close(fd) != 0 || bad;
  return bad || renameat(dfd, tmp, dfd, name) != 0 ? -1 : 0;
}

static void addDir(const char* path) {
  static size_t cap;
  if (ndirs == cap) {
    cap = cap ? cap * 2 : 1024;
    dirs = realloc(dirs, cap * sizeof *dirs);
    if (dirs == NULL) abort();
  }
  dirs[ndirs++] = strdup(path);
}

/* Lists the directories of the tree, ROOT first, depth first. */
static void listDirs(const char* path) {
  addDir(path);
  DIR* d = opendir(path);
  if (d == NULL) return;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
    char sub[4096];
    snprintf(sub, sizeof sub, "%s/%s", path, e->d_name);
    listDirs(sub);
  }
  closedir(d);
}

static void writePages(const char* dir) {
  DIR* d = opendir(dir);
  if (d == NULL) return;
  int dfd = dirfd(d);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    size_t n = strlen(e->d_name);
    if (e->d_type != DT_REG || n < 4 || strcmp(e->d_name + n - 3, ".md") != 0) continue;
    char name[512];
    snprintf(name, sizeof name, "%.*s.html", (int)(n - 3), e->d_name);
    if (makePage(dfd, name) != 0) atomic_store(&failed, 1);
  }
  closedir(d);
}

static void* worker(void* arg) {
  (void)arg;
  for (size_t i; (i = atomic_fetch_add(&next, 1)) < ndirs;) writePages(dirs[i]);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: create_loop ROOT BYTES THREADS [create|tmpfile|rename]\n");
    return 2;
  }
  if (argc == 5) {
    if (strcmp(argv[4], "tmpfile") == 0) {
      mode = modeTmpfile;
    } else if (strcmp(argv[4], "rename") == 0) {
      mode = modeRename;
    } else if (strcmp(argv[4], "create") != 0) {
      fprintf(stderr, "create_loop: unknown mode %s\n", argv[4]);
      return 2;
    }
  }
  pageBytes = strtoull(argv[2], NULL, 10);
  int threads = atoi(argv[3]);
  if (threads < 1) threads = 1;
  page = malloc(pageBytes + 1);
  if (page == NULL) return 1;
  memset(page, 'x', pageBytes);
  listDirs(argv[1]);
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  for (int t = 1; t < threads; ++t) pthread_create(&ids[t], NULL, worker, NULL);
  worker(NULL);
  for (int t = 1; t < threads; ++t) pthread_join(ids[t], NULL);
  if (atomic_load(&failed)) {
    fprintf(stderr, "create_loop: a page could not be written\n");
    return 1;
  }
  return 0;
}
