#pragma once

// The path variables of the product's programs and the set-ups that fill them. Each program
// runs its set-up once at start-up, before it opens its log; the variables stay empty until
// then. Fixed macOS folders are taken under the platform root, so the variables hold the paths
// of this machine.

#include "core/filesystem/ServerDataFolder.h"

#include <QString>

// Booster.
extern QString BOOSTER_PRIVATE_FOLDER;
extern QString BOOSTER_DATA_FOLDER;
extern QString BOOSTER_DEFAULT_PID_FILE;
extern QString BOOSTER_CONF_FILE;
extern QString BOOSTER_LOG_FILE;
extern QString BOOSTER_STATUS_FILE;
extern QString BOOSTER_PRIVATE_VAR_BVBOOSTER_FILESETS;
extern QString BOOSTER_TRUST_STORE;

// Server (BV_SERVER_DEFAULT_DATA_FOLDER is declared with the file-system helpers).
extern QString BV_LDAP_LOGFILE_PATH;
extern QString BV_XSERVER_LOGFILE_PATH;
extern QString BV_XADMIN_LOGFILE_PATH;
extern QString BV_FILESETS_IN_THE_CLOUD_LOG_PATH;
extern QString BV_XGENERAL_LOGFILE_PATH;
extern QString BV_SERVER_DLOG_DYNAMIC_PATH;
extern QString BV_SERVER_PRIVATE_TEMP_DIR;
extern QString BV_SERVER_DEFAULT_FOLDER;
extern QString BV_SERVER_DATABASE_PATH;
extern QString BV_SERVER_CONFIG_FILE_PATH;
extern QString DEFAULT_PID_SERVER_FILE;
extern QString DEFAULT_PID_ADMIN_FILE;
extern QString DEFAULT_PID_LDAP_FILE;
extern QString BV_SERVER_ROOT_DIRECTORY;
extern QString BV_SERVER_LOCKFILE_PATH;
extern QString BV_SERVER_ADMINUSER_PATH;
extern QString BV_ADMIN_AUDITFILE_PATH;
extern QString DOTENV_FILE_PATH;

// Administration program and GUI agent (in the per-user product folder).
extern QString BV_ADMIN_CLIENT_MONITOR_LOGFILE_PATH;
extern QString BV_ADMIN_SNAPSHOT_FOLDER_PATH;
extern QString BV_ADMIN_SERVER_LOGFILE_PATH;
extern QString BV_ADMIN_LOGFILE_PATH;
extern QString BV_GUI_LOGFILE_PATH;
extern QString BV_GUI_CUSTOM_DIR_PATH;

// output = base, or base + "/" + name; a missing base is created with its parents (its outcome
// ignored). With create and a name, a missing output folder is made too (with webOwner for the
// web-server account, mode 0770); false, logged at FATAL, when that fails.
bool setupBrevanePath(const QString& base, const QString& name, QString& output, bool create, bool webOwner);

// The set-ups of each program; the booster and server ones stop with false at the first path
// that cannot be set up, leaving the later variables empty. The booster's argument is unused.
bool boosterSetBasePath(const QString& unused);
bool serverSetBasePath(const QString& base);
void setupBrevaneAdminPaths();
void setupbvGUISetPaths();

// True for a folder that can be listed or a file that opens for reading.
bool isFilePathReadableByQt(const QString& path);
