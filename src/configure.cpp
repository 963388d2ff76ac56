// Placeholder until the configuration step lands.
#include "configure.h"

void configureCorvale() {}
