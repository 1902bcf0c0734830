// The desktop shell's entry point, loaded by `main` when the program starts
// as the menu-bar application.
#include <cstdio>

extern "C" __attribute__((visibility("default"))) int vantrel_shell_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs("vantrel: the panel is not available in this build yet; `vantrel token` prints the stored key\n",
               stdout);
    return 0;
}
