#include "yuvrows.h"
#if defined(__x86_64__)
const yuvrows::RowSet yuvrows::kAvx2Rows = yuvrows::kPlainRows;
#endif
