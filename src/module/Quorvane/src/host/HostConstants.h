#pragma once
// The server hosts, gateway labels and channel ids of the service the module
// talks to. A deployment replaces these values; the tree holds placeholders
// under the reserved ".example" domain, which no resolver answers.
//
// Every host role has a name per stage (real, beta, rc). The stage of the
// gateway API host is read back from its name: a beta name carries "-beta.",
// an rc name "-rc.", a real name neither. By default the authentication host
// is the API host of the same stage.
//
// Header constants with internal linkage: every translation unit holds its
// own equal copy.

namespace kavo {

// Gateway API host (all Thrift calls).
constexpr char kAPIHost[] = "gw.kavo.example";
constexpr char kAPIHost_Beta[] = "gw-beta.kavo.example";
constexpr char kAPIHost_RC[] = "gw-rc.kavo.example";

// Object-storage host.
constexpr char kObsHost[] = "obs.kavo.example";
constexpr char kObsHost_Beta[] = "obs-beta.kavo.example";
constexpr char kObsHost_RC[] = "obs-rc.kavo.example";

// Gateway authentication host (login, QR-code login).
constexpr char kAuthHost[] = "gw.kavo.example";
constexpr char kAuthHost_Beta[] = "gw-beta.kavo.example";
constexpr char kAuthHost_RC[] = "gw-rc.kavo.example";

// Sticker download host.
constexpr char kStickerCdn[] = "sticker.kavo-cdn.example";
constexpr char kStickerCdn_Beta[] = "sticker-beta.kavo-cdn.example";
constexpr char kStickerCdn_RC[] = "sticker-rc.kavo-cdn.example";

// Shop download host.
constexpr char kShopCdn[] = "shop.kavo-cdn.example";
constexpr char kShopCdn_Beta[] = "shop-beta.kavo-cdn.example";
constexpr char kShopCdn_RC[] = "shop-rc.kavo-cdn.example";

// Sonvex log collector, host and path.
constexpr char kSonvexLogHost[] = "log.kavo.example/sonvex";
constexpr char kSonvexLogHost_Beta[] = "log-beta.kavo.example/sonvex";
constexpr char kSonvexLogHost_RC[] = "log-rc.kavo.example/sonvex";

// Home REST host.
constexpr char kMyHomeHost[] = "home.kavo.example";
constexpr char kMyHomeHost_Beta[] = "home-beta.kavo.example";
constexpr char kMyHomeHost_RC[] = "home-rc.kavo.example";

// Timeline REST host.
constexpr char kTimelineHost[] = "timeline.kavo.example";
constexpr char kTimelineHost_Beta[] = "timeline-beta.kavo.example";
constexpr char kTimelineHost_RC[] = "timeline-rc.kavo.example";

// Page-information REST host.
constexpr char kUrlScrapHost[] = "scrap.kavo.example";
constexpr char kUrlScrapHost_Beta[] = "scrap-beta.kavo.example";
constexpr char kUrlScrapHost_RC[] = "scrap-rc.kavo.example";

// Home API REST host.
constexpr char kHomeAPIHost[] = "homeapi.kavo.example";
constexpr char kHomeAPIHost_Beta[] = "homeapi-beta.kavo.example";
constexpr char kHomeAPIHost_RC[] = "homeapi-rc.kavo.example";

// Profile-image download host (one for every stage).
constexpr char kProfileHost[] = "profile.kavo-cdn.example";

// Gateway host labels of earlier releases and the labels that replace them,
// one pair per stage (real, beta, rc), each label with its trailing dot. A
// host the application still gives with a legacy label is rewritten to the
// current one.
struct GatewayLabel {
  const char* legacy;
  const char* current;
};
constexpr GatewayLabel kGatewayLabels[] = {
    {"gateway.", "gw."},
    {"gateway-beta.", "gw-beta."},
    {"gateway-rc.", "gw-rc."},
};

// Server-side ids (decimal digits) of the Timeline and MyHome channels, real
// and beta, whose channel access tokens the REST calls carry.
constexpr char kTimelineChannelId[] = "1000000001";
constexpr char kTimelineChannelId_Beta[] = "1000000002";
constexpr char kMyHomeChannelId[] = "1000000003";
constexpr char kMyHomeChannelId_Beta[] = "1000000004";

}  // namespace kavo
