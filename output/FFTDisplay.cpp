#include "FFTDisplay.h"
