// Boost.JSON compiled into this library from its headers, so no Boost binary is needed.
#include <boost/json/src.hpp>
