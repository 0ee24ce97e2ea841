#include "gateway/run.h"
