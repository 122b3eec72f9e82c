#include "TestKdc.h"
