#include "audiofile/location.hpp"
