#include "audiofile/load.hpp"
