// Prints the code pages of the console it runs in, so that a test can see what a program left
// behind in that console.
#include <windows.h>

#include <cstdio>

int main() {
  // One piece, without blanks: Wine's console redraws each character of an unbuffered line,
  // and a blank as a cursor movement.
  std::setvbuf(stdout, nullptr, _IOFBF, 256);
  std::printf("codepages=%u/%u\n", ::GetConsoleOutputCP(), ::GetConsoleCP());
  return 0;
}
