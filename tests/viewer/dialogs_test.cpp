#include "tests/viewer/viewer_fixture.h"
