#include "DspMath.h"
