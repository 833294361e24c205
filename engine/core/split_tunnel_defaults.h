#pragma once
#include <string>
#include <vector>

namespace q72 {

// Destinations kept outside the tunnel unless the user removes them.
inline const std::vector<std::string> DEFAULT_SPLIT_TUNNEL_IPS = {
    "127.0.0.0/8", "192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "160.79.104.0/23",
};

}  // namespace q72
