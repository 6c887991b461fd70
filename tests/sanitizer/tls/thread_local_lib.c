/* A library loaded at run time with a thread-local of its own, as the device
   library the tool loads: each thread's copy lives in a block glibc allocates
   with malloc when the thread first touches it. */
__thread int value;

int *value_address(void) { return &value; }
void value_write(int v) { value = v; }
