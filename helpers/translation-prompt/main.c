/* TranslationPrompt: an Intel-only helper whose whole purpose is to be started, so that
 * a system without its Intel code translator offers to install it. It ignores its
 * arguments, touches nothing and ends at once. */
int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
