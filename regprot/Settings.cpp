#include "regprot/Settings.h"

void SettingsRecordDeleter::operator()(SettingsRecord* rec) const {
    if (!rec) return;
    switch (rec->kind) {
        case SETTINGS_M7_AP:
            delete static_cast<M7ApSettingsRecord*>(rec);
            break;
        case SETTINGS_M7_STA:
            delete static_cast<M7StaSettingsRecord*>(rec);
            break;
        case SETTINGS_M8_AP:
            delete static_cast<M8ApSettingsRecord*>(rec);
            break;
        case SETTINGS_CREDENTIAL_LIST:
            delete static_cast<CredentialListRecord*>(rec);
            break;
    }
}
