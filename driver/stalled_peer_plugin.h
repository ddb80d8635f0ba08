// The engine extension that lets go of peers which hold requests and answer none
// (driver/stalled_peers.h says which), so that their blocks go back to the picker
// all at once.
#pragma once
#include <memory>

#include <libtorrent/extensions.hpp>

std::shared_ptr<lt::plugin> MakeStalledPeerRelease();
