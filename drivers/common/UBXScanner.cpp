#include "UBXScanner.h"

UBXScanner::UBXScanner() : message{}, payload_length(0) {
    reset();
}
