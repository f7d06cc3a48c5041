// The vorbel executable. The window and the site server are not part of this build yet; until
// they are, the program says so and ends.
#include <cstdio>

int main()
{
    std::puts("vorbel: this build holds the core library only; the window and serving come later.");
    return 0;
}
