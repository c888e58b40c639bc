/* Assertions stay active in every build type.  The release types' default
 * flags (and a user's or a toolchain's) may define NDEBUG; the tree takes it
 * back on every compile line.  Compiled as C and as C++, so that both
 * languages' flags are held to it. */
#include <assert.h>

#ifdef NDEBUG
#error "NDEBUG is defined for the tree's own code: assertions would be compiled out"
#endif

int main(int argc, char **argv)
{
    (void)argv;
    assert(argc > 0);
    return 0;
}
