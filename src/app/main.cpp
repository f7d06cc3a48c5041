// The vorbel executable.
#include "app/Program.h"

int main(int argc, char** argv)
{
    return vorbel::RunProgram(argc, argv);
}
