#pragma once

#include <QString>

// The server's data store, the folder "Data Folder" inside the server's base folder; set by
// the server's path set-up, empty until then.
extern QString BV_SERVER_DEFAULT_DATA_FOLDER;
