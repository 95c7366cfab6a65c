#include "core/foundation/GpbMetaTypes.h"

void register_gpb_server_meta_types()
{
    qRegisterMetaType<gpb_server::DjangoServerData>("gpb_server::DjangoServerData");
}
