// Linked into a test program whose records go to an endpoint of its own: the tests' main calls it
// once the application object exists.

#include "OwnLogServer.h"

void vornTestLogServer()
{
    vorn::test::useOwnLogServer();
}
