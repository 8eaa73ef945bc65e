#include "audiofile/write.hpp"
