// Addresses the benchmarks share: a bridge request as the page script queues it and a page address.
#pragma once

#include <string>

#include "build_settings.hpp"

namespace qv::bench {

inline const std::string service = "https://" + std::string(qv::build::service_host);

inline const std::string bridge_address =
    service + "/windows-app/native/tabs/open/?sourceTab=main&url=https%3A%2F%2F" + std::string(qv::build::service_host) +
    "%2Fkurse%2Fmathematik%2Flektion-12%2F%3Fansicht%3Dvoll&title=Kurs%20%C3%9Cbersicht"
    "&qvBridge=Yk3c9Qx2LmW7pZr4TnV8sHd1JfGa6Ue0";

inline const std::string page_address = service + "/kurse/mathematik/lektion-12/?ansicht=voll#aufgabe-3";

}  // namespace qv::bench
