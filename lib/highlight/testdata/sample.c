/*
 * Adds 23 ('x' - 'a') to a counter for each argument and prints the result capped at 10, so each
 * line shows 10.
 */
#include <stdio.h>
#define MAX 10

/* A counter. */
typedef struct { int n; const char *name; } counter;

static int bump(counter *c, int by) {
  if (c == NULL || by < 0) return -1;
  c->n += by; // add
  return c->n > MAX ? MAX : c->n;
}

int main(int argc, char **argv) {
  counter c = {0, "c"};
  for (int i = 0; i < argc; i++) printf("%s %d\n", argv[i], bump(&c, 'x' - 'a'));
  return 0;
}
