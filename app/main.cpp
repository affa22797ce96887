// The program's entry: wx starts the application object.
#include "app/recovery_app.h"

wxIMPLEMENT_APP(pst::CRecoveryApp);
