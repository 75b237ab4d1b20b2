// A scratch folder per test, and a main window built on a chosen capture source.
#pragma once

#include "formsupport.h"
#include "scratchfolder.h"
