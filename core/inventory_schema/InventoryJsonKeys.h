#pragma once

// The keys of the JSON that the inventory service exchanges: component and field-type
// descriptions, saved queries, licence definitions and DEP profile settings.
//
// Inline members, so that they are initialised before any later static object of a
// translation unit that includes this header (registrars of other classes may read them).

#include <QString>

class InventoryJsonKeys {
public:
    inline static const QString kComponent = QStringLiteral("component");
    inline static const QString kChoices = QStringLiteral("choices");
    inline static const QString kColumn = QStringLiteral("column");
    inline static const QString kDescription = QStringLiteral("description");
    inline static const QString kDisplayName = QStringLiteral("display_name");
    inline static const QString kUnits = QStringLiteral("units");
    inline static const QString kIncompatibleUnits = QStringLiteral("incompatible_units");
    inline static const QString kUnit = QStringLiteral("unit");
    inline static const QString kDefaultUnit = QStringLiteral("default_unit");
    inline static const QString kExpressions = QStringLiteral("expressions");
    inline static const QString kCriteria = QStringLiteral("criteria");
    inline static const QString kFields = QStringLiteral("fields");
    inline static const QString kLogic = QStringLiteral("logic");
    inline static const QString kName = QStringLiteral("name");
    inline static const QString kBaseComponent = QStringLiteral("base_component");
    inline static const QString kOperator = QStringLiteral("operator");
    inline static const QString kQualifier = QStringLiteral("qualifier");
    inline static const QString kType = QStringLiteral("type");
    inline static const QString kMultiple = QStringLiteral("multiple");
    inline static const QString kJoinDirection = QStringLiteral("direction");
    inline static const QString kVersion = QStringLiteral("version");
    inline static const QString kId = QStringLiteral("id");
    inline static const QString kGroup = QStringLiteral("group");
    inline static const QString kFavorite = QStringLiteral("favorite");
    inline static const QString kDashboardGroupByField = QStringLiteral("dashboard_group_by_field");
    inline static const QString kDashboardCountField = QStringLiteral("dashboard_count_field");
    inline static const QString kPrivate = QStringLiteral("private");
    inline static const QString kIsClientComponent = QStringLiteral("is_client_component");
    inline static const QString kIsSubCategory = QStringLiteral("is_sub_category");
    inline static const QString kParent = QStringLiteral("parent");
    inline static const QString kQueryCount = QStringLiteral("query_count");
    inline static const QString kPOCount = QStringLiteral("po_count");
    inline static const QString kMainComponent = QStringLiteral("main_component");
    inline static const QString kDefaultInQuery = QStringLiteral("default_in_query");
    inline static const QString kNullable = QStringLiteral("nullable");
    inline static const QString kList = QStringLiteral("list");
    inline static const QString kDefault = QStringLiteral("default");
    inline static const QString kOperatorIn = QStringLiteral("in");
    inline static const QString kIs = QStringLiteral("is");
    inline static const QString kIsNot = QStringLiteral("isnot");
    inline static const QString kNot = QStringLiteral("not");
    inline static const QString kOptions = QStringLiteral("options");
    inline static const QString kIncludeArchivedClients = QStringLiteral("include_archived_clients");
    inline static const QString kHiddenFields = QStringLiteral("hidden_fields");
    inline static const QString kUniqueTogether = QStringLiteral("unique_together");
    inline static const QString kPermissions = QStringLiteral("permissions");
    inline static const QString kAppLabel = QStringLiteral("app_label");
    inline static const QString kSearchableFields = QStringLiteral("search_metadata");
    inline static const QString kViewName = QStringLiteral("view_name");
    inline static const QString kKey = QStringLiteral("key");
    inline static const QString kFilesets = QStringLiteral("filesets");
    inline static const QString kFilesetId = QStringLiteral("fileset_id");
    inline static const QString kFilesetName = QStringLiteral("fileset_name");
    inline static const QString kReservedCount = QStringLiteral("reserved_count");
    inline static const QString kUsedCount = QStringLiteral("used_count");
    inline static const QString kShortageCount = QStringLiteral("shortage_count");
    inline static const QString kAwaitDeviceConfigured = QStringLiteral("await_device_configured");
    inline static const QString kForceFileVaultProfile = QStringLiteral("force_file_vault_profile");
    inline static const QString kMigrationAssistantConfig = QStringLiteral("migration_assistant_config");
    inline static const QString kSetupRequiresApproval = QStringLiteral("setup_requires_approval");
};
