/*
 * Asks the local router to forward a TCP port to this machine, in one blocking sequence: discover
 * devices, choose a gateway, request the mapping. The outcome goes to the log only; the caller
 * gets no result.
 */
#include "p2p/upnp_port_mapper.h"

#include <string>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

namespace cn {

using namespace logging;

void UpnpPortMapper::addPortMapping(uint32_t port, LoggerHandle& logger) {
  logger(INFO) << "- NetNode - Attempting to add IGD port mapping.";
  int error = 0;
  UPNPDev* devices = upnpDiscover(1000, nullptr, nullptr, 0, 0, 2, &error);
  UPNPUrls urls;
  IGDdatas data;
  char lanAddress[64] = {};
  int result = UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof(lanAddress));
  freeUPNPDevlist(devices);

  switch (result) {
    case 0:
      logger(INFO) << "- Netnode - No IGD was found.";
      // Without a gateway urls may not have been filled in, so this path must not reach
      // FreeUPNPUrls below.
      return;
    case 1: {
      std::string portText = std::to_string(port);
      // The external and internal ports are the same number. The null remote host admits any
      // sender, and the lease of "0" asks for a mapping that does not expire.
      int mapped = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, portText.c_str(), portText.c_str(),
                                       lanAddress, "morvantisv", "TCP", nullptr, "0");
      if (mapped != 0) {
        logger(ERROR) << "- Netnode - UPNP_AddPortMapping failed.";
      } else {
        logger(INFO) << "- Netnode - Added IGD port mapping.";
      }
      break;
    }
    case 2:
      logger(INFO) << "- Netnode - IGD was found but reported as not connected.";
      break;
    case 3:
      logger(INFO) << "- Netnode - UPnP device was found but not recoginzed as IGD.";
      break;
    default:
      logger(ERROR) << "- Netnode - UPNP_GetValidIGD returned an unknown result code.";
      break;
  }
  FreeUPNPUrls(&urls);
}

}  // namespace cn
