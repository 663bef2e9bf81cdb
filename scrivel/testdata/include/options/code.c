int main(void) {
  // tag::body[]
  return 0;
  // end::body[]
}
