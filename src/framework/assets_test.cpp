#include "framework/assets.h"
#include <gtest/gtest.h>
