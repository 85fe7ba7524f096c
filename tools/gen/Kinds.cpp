#include "Scene.h"

namespace gen::detail {

void registerBuiltinKinds(std::map<std::string, Scene::Factory>& kinds)
{
    kinds["wfm"] = makeBroadcastFM;
    kinds["nfm"] = makeNarrowbandFM;
    kinds["pocsag"] = makePocsag;
    kinds["flex"] = makeFlex;
    kinds["ax25"] = makeAx25;
}

} // namespace gen::detail
