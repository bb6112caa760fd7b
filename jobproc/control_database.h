// The System Control Database behind the job application: the factory that
// the job programs install at start, so that the entry sequence opens the
// installation's database (verified, its tables open, the active media
// library chosen) and closes it again around the steps that use it.
#pragma once

// Installs the factory (VQ_SetSystemControlFactory).
void VQ_UseControlDatabase();
