// Keeping a job's AFS tokens apart from those of whoever started it. Link qvafs.
#pragma once

// Puts the process into a new authentication group. Where there is no AFS nothing happens.
void afs_SetPag();
