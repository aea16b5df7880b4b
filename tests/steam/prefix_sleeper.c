/* A Windows program that only waits, so a test can look at what Wine maps for it. */
#include <windows.h>

int main(void) {
  Sleep(60000);
  return 0;
}
