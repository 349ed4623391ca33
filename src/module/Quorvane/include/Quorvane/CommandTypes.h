#pragma once
// The enumerations that the command service's operations take: the same
// numbers as the gateway protocol's enumerations of the same names, which the
// commands pass on unchanged.
namespace kavo {
namespace thrift {

struct CarrierCode {
  enum type {
    NOT_SPECIFIED = 0,
    JP_DOCOMO = 1,
    JP_AU = 2,
    JP_SOFTBANK = 3,
    KR_SKT = 17,
    KR_KT = 18,
    KR_LGT = 19,
  };
};

struct VerificationMethod {
  enum type {
    NO_AVAILABLE = 0,
    PIN_VIA_SMS = 1,
    CALLERID_INDIGO = 2,
    PIN_VIA_TTS = 4,
    SKIP = 10,
  };
};

struct ProfileAttribute {
  enum type {
    ALL = 255,
    EMAIL = 1,
    DISPLAY_NAME = 2,
    PHONETIC_NAME = 4,
    PICTURE = 8,
    STATUS_MESSAGE = 16,
    ALLOW_SEARCH_BY_USERID = 32,
    ALLOW_SEARCH_BY_EMAIL = 64,
    BUDDY_STATUS = 128,
  };
};

}  // namespace thrift
}  // namespace kavo
