#include "audiofile/wave.hpp"
