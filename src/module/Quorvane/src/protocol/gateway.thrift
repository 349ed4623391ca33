// The gateway protocol: enumerations, structures, exceptions and services.
// Every field is optional. The field names are also the keys of the dataset mapping.

namespace cpp bramso.thriftv1

// Enumerations

enum ErrorCode {
  ILLEGAL_ARGUMENT = 0,
  AUTHENTICATION_FAILED = 1,
  DB_FAILED = 2,
  INVALID_STATE = 3,
  EXCESSIVE_ACCESS = 4,
  NOT_FOUND = 5,
  INVALID_MID = 9,
  NOT_A_MEMBER = 10,
  INVALID_LENGTH = 6,
  NOT_AVAILABLE_USER = 7,
  NOT_AUTHORIZED_DEVICE = 8,
  NOT_AUTHORIZED_SESSION = 14,
  INCOMPATIBLE_APP_VERSION = 11,
  NOT_READY = 12,
  NOT_AVAILABLE_SESSION = 13,
  SYSTEM_ERROR = 15,
  NO_AVAILABLE_VERIFICATION_METHOD = 16,
  NOT_AUTHENTICATED = 17,
  INVALID_IDENTITY_CREDENTIAL = 18,
  NOT_AVAILABLE_IDENTITY_IDENTIFIER = 19,
  INTERNAL_ERROR = 20,
  NO_SUCH_IDENTITY_IDENFIER = 21,
  DEACTIVATED_ACCOUNT_BOUND_TO_THIS_IDENTITY = 22,
  ILLEGAL_IDENTITY_CREDENTIAL = 23,
  UNKNOWN_CHANNEL = 24,
  NO_SUCH_MESSAGE_BOX = 25,
  NOT_AVAILABLE_MESSAGE_BOX = 26,
  CHANNEL_DOES_NOT_MATCH = 27,
  NOT_YOUR_MESSAGE = 28,
  MESSAGE_DEFINED_ERROR = 29,
  USER_CANNOT_ACCEPT_PRESENTS = 30,
  USER_NOT_STICKER_OWNER = 32,
  MAINTENANCE_ERROR = 33,
  ACCOUNT_NOT_MATCHED = 34,
  ABUSE_BLOCK = 35,
  NOT_FRIEND = 36,
  NOT_ALLOWED_CALL = 37,
  BLOCK_FRIEND = 38,
  INCOMPATIBLE_VOIP_VERSION = 39,
  INVALID_SNS_ACCESS_TOKEN = 40,
  EXTERNAL_SERVICE_NOT_AVAILABLE = 41,
  NOT_ALLOWED_ADD_CONTACT = 42,
  NOT_CERTIFICATED = 43,
  NOT_ALLOWED_SECONDARY_DEVICE = 44,
  INVALID_PIN_CODE = 45,
  NOT_FOUND_IDENTITY_CREDENTIAL = 46,
  EXCEED_FILE_MAX_SIZE = 47,
  EXCEED_DAILY_QUOTA = 48,
  NOT_SUPPORT_SEND_FILE = 49,
  MUST_UPGRADE = 50,
  NOT_AVAILABLE_PIN_CODE_SESSION = 51,
  EXPIRED_REVISION = 52,
  NOT_YET_PHONE_NUMBER = 54,
  BAD_CALL_NUMBER = 55,
  UNAVAILABLE_CALL_NUMBER = 56,
  NOT_SUPPORT_CALL_SERVICE = 57,
  CONGESTION_CONTROL = 58,
  NO_BALANCE = 59,
}

enum OpType {
  END_OF_OPERATION = 0,
  UPDATE_PROFILE = 1,
  UPDATE_SETTINGS = 36,
  NOTIFIED_UPDATE_PROFILE = 2,
  REGISTER_USERID = 3,
  ADD_CONTACT = 4,
  NOTIFIED_ADD_CONTACT = 5,
  BLOCK_CONTACT = 6,
  UNBLOCK_CONTACT = 7,
  NOTIFIED_RECOMMEND_CONTACT = 8,
  CREATE_GROUP = 9,
  UPDATE_GROUP = 10,
  NOTIFIED_UPDATE_GROUP = 11,
  INVITE_INTO_GROUP = 12,
  NOTIFIED_INVITE_INTO_GROUP = 13,
  CANCEL_INVITATION_GROUP = 31,
  NOTIFIED_CANCEL_INVITATION_GROUP = 32,
  LEAVE_GROUP = 14,
  NOTIFIED_LEAVE_GROUP = 15,
  ACCEPT_GROUP_INVITATION = 16,
  NOTIFIED_ACCEPT_GROUP_INVITATION = 17,
  REJECT_GROUP_INVITATION = 34,
  NOTIFIED_REJECT_GROUP_INVITATION = 35,
  KICKOUT_FROM_GROUP = 18,
  NOTIFIED_KICKOUT_FROM_GROUP = 19,
  CREATE_ROOM = 20,
  INVITE_INTO_ROOM = 21,
  NOTIFIED_INVITE_INTO_ROOM = 22,
  LEAVE_ROOM = 23,
  NOTIFIED_LEAVE_ROOM = 24,
  SEND_MESSAGE = 25,
  RECEIVE_MESSAGE = 26,
  SEND_MESSAGE_RECEIPT = 27,
  RECEIVE_MESSAGE_RECEIPT = 28,
  SEND_CONTENT_RECEIPT = 29,
  SEND_CHAT_CHECKED = 40,
  SEND_CHAT_REMOVED = 41,
  RECEIVE_ANNOUNCEMENT = 30,
  INVITE_VIA_EMAIL = 38,
  NOTIFIED_REGISTER_USER = 37,
  NOTIFIED_UNREGISTER_USER = 33,
  NOTIFIED_REQUEST_RECOVERY = 39,
  NOTIFIED_FORCE_SYNC = 42,
  SEND_CONTENT = 43,
  SEND_MESSAGE_MYHOME = 44,
  NOTIFIED_UPDATE_CONTENT_PREVIEW = 45,
  REMOVE_ALL_MESSAGES = 46,
  NOTIFIED_UPDATE_PURCHASES = 47,
  DUMMY = 48,
  UPDATE_CONTACT = 49,
  NOTIFIED_RECEIVED_CALL = 50,
  CANCEL_CALL = 51,
  NOTIFIED_REDIRECT = 52,
  NOTIFIED_CHANNEL_SYNC = 53,
  FAILED_SEND_MESSAGE = 54,
  NOTIFIED_READ_MESSAGE = 55,
  FAILED_EMAIL_CONFIRMATION = 56,
  NOTIFIED_PUSH_NOTICENTER_ITEM = 59,
  NOTIFIED_CHAT_CONTENT = 58,
  NOTIFIED_JOIN_CHAT = 60,
  NOTIFIED_LEAVE_CHAT = 61,
  NOTIFIED_TYPING = 62,
  FRIEND_REQUEST_ACCEPTED = 63,
}

enum MIDType {
  USER = 0,
  ROOM = 1,
  GROUP = 2,
}

enum TMessageBoxStatus {
  ACTIVATED = 1,
  UNREAD = 2,
}

enum ContentType {
  NONE = 0,
  IMAGE = 1,
  VIDEO = 2,
  AUDIO = 3,
  HTML = 4,
  PDF = 5,
  CALL = 6,
  STICKER = 7,
  PRESENCE = 8,
  GIFT = 9,
  GROUPBOARD = 10,
  APPLINK = 11,
  LINK = 12,
  CONTACT = 13,
  FILE = 14,
  LOCATION = 15,
  POSTNOTIFICATION = 16,
  RICH = 17,
  CHATEVENT = 18,
}

enum OpStatus {
  NORMAL = 0,
  ALERT_DISABLED = 1,
}

enum CarrierCode {
  NOT_SPECIFIED = 0,
  JP_DOCOMO = 1,
  JP_AU = 2,
  JP_SOFTBANK = 3,
  KR_SKT = 17,
  KR_KT = 18,
  KR_LGT = 19,
}

enum VerificationMethod {
  NO_AVAILABLE = 0,
  PIN_VIA_SMS = 1,
  CALLERID_INDIGO = 2,
  PIN_VIA_TTS = 4,
  SKIP = 10,
}

enum ApplicationType {
  IOS = 16,
  IOS_RC = 17,
  IOS_BETA = 18,
  IOS_ALPHA = 19,
  ANDROID = 32,
  ANDROID_RC = 33,
  ANDROID_BETA = 34,
  ANDROID_ALPHA = 35,
  WAP = 48,
  WAP_RC = 49,
  WAP_BETA = 50,
  WAP_ALPHA = 51,
  BOT = 64,
  BOT_RC = 65,
  BOT_BETA = 66,
  BOT_ALPHA = 67,
  WEB = 80,
  WEB_RC = 81,
  WEB_BETA = 82,
  WEB_ALPHA = 83,
  DESKTOPWIN = 96,
  DESKTOPWIN_RC = 97,
  DESKTOPWIN_BETA = 98,
  DESKTOPWIN_ALPHA = 99,
  DESKTOPMAC = 112,
  DESKTOPMAC_RC = 113,
  DESKTOPMAC_BETA = 114,
  DESKTOPMAC_ALPHA = 115,
  CHANNELGW = 128,
  CHANNELGW_RC = 129,
  CHANNELGW_BETA = 130,
  CHANNELGW_ALPHA = 131,
  CHANNELCP = 144,
  CHANNELCP_RC = 145,
  CHANNELCP_BETA = 146,
  CHANNELCP_ALPHA = 147,
  WINPHONE = 160,
  WINPHONE_RC = 161,
  WINPHONE_BETA = 162,
  WINPHONE_ALPHA = 163,
  BLACKBERRY = 176,
  BLACKBERRY_RC = 177,
  BLACKBERRY_BETA = 178,
  BLACKBERRY_ALPHA = 179,
  WINMETRO = 192,
  WINMETRO_RC = 193,
  WINMETRO_BETA = 194,
  WINMETRO_ALPHA = 195,
  S40 = 208,
  S40_RC = 209,
  S40_BETA = 210,
  S40_ALPHA = 211,
  CHRONO = 224,
  CHRONO_RC = 225,
  CHRONO_BETA = 226,
  CHRONO_ALPHA = 227,
  TIZEN = 256,
  TIZEN_RC = 257,
  TIZEN_BETA = 258,
  TIZEN_ALPHA = 259,
  VIRTUAL = 272,
  FIREFOXOS = 288,
  FIREFOXOS_RC = 289,
  FIREFOXOS_BETA = 290,
  FIREFOXOS_ALPHA = 291,
  IOSIPAD = 304,
  IOSIPAD_RC = 305,
  IOSIPAD_BETA = 306,
  IOSIPAD_ALPHA = 307,
}

enum ProfileAttribute {
  ALL = 255,
  EMAIL = 1,
  DISPLAY_NAME = 2,
  PHONETIC_NAME = 4,
  PICTURE = 8,
  STATUS_MESSAGE = 16,
  ALLOW_SEARCH_BY_USERID = 32,
  ALLOW_SEARCH_BY_EMAIL = 64,
  BUDDY_STATUS = 128,
}

enum IdentityProvider {
  UNKNOWN = 0,
  KAVO = 1,
  PELOX_KR = 2,
}

enum SnsIdType {
  FACEBOOK = 1,
  SINA = 2,
  RENREN = 3,
  FEIXIN = 4,
}

enum CustomMode {
  PROMOTION_FRIENDS_INVITE = 1,
  CAPABILITY_SERVER_SIDE_SMS = 2,
  KAVO_CLIENT_ANALYTICS_CONFIGURATION = 3,
}

enum EmailConfirmationType {
  SERVER_SIDE_EMAIL = 0,
  CLIENT_SIDE_EMAIL = 1,
}

enum EmailConfirmationStatus {
  NOT_SPECIFIED = 0,
  NOT_YET = 1,
  DONE = 3,
}

enum SettingsAttribute {
  ALL = 2147483647,
  NOTIFICATION_ENABLE = 1,
  NOTIFICATION_MUTE_EXPIRATION = 2,
  NOTIFICATION_NEW_MESSAGE = 4,
  NOTIFICATION_GROUP_INVITATION = 8,
  NOTIFICATION_SHOW_MESSAGE = 16,
  NOTIFICATION_INCOMING_CALL = 32,
  NOTIFICATION_SOUND_MESSAGE = 256,
  NOTIFICATION_SOUND_GROUP = 512,
  NOTIFICATION_DISABLED_WITH_SUB = 65536,
  PRIVACY_SYNC_CONTACTS = 64,
  PRIVACY_SEARCH_BY_PHONE_NUMBER = 128,
  PRIVACY_SEARCH_BY_USERID = 8192,
  PRIVACY_SEARCH_BY_EMAIL = 16384,
  PRIVACY_ALLOW_SECONDARY_DEVICE_LOGIN = 2097152,
  PRIVACY_PROFILE_IMAGE_POST_TO_MYHOME = 8388608,
  PRIVACY_RECV_MESSAGES_FROM_NOT_FRIEND = 33554432,
  PRIVACY_AGREE_USE_KAVOCOIN_TO_PAIDCALL = 67108864,
  PRIVACY_AGREE_USE_PAIDCALL = 134217728,
  CONTACT_MY_TICKET = 1024,
  IDENTITY_PROVIDER = 2048,
  IDENTITY_IDENTIFIER = 4096,
  SNS_ACCOUNT = 524288,
  PHONE_REGISTRATION = 1048576,
  PREFERENCE_LOCALE = 32768,
  CUSTOM_MODE = 4194304,
  EMAIL_CONFIRMATION_STATUS = 16777216,
}

enum ContactType {
  MID = 0,
  PHONE = 1,
  EMAIL = 2,
  USERID = 3,
  PROXIMITY = 4,
  GROUP = 5,
  USER = 6,
  QRCODE = 7,
  PROMOTION_BOT = 8,
  CONTACT_MESSAGE = 9,
  FRIEND_REQUEST = 10,
  REPAIR = 128,
  FACEBOOK = 2305,
  SINA = 2306,
  RENREN = 2307,
  FEIXIN = 2308,
}

enum FriendRequestStatus {
  NONE = 0,
  AVAILABLE = 1,
  ALREADY_REQUESTED = 2,
  UNAVAILABLE = 3,
}

enum FriendRequestMethod {
  TIMELINE = 1,
}

enum ContactRelation {
  ONEWAY = 0,
  BOTH = 1,
  NOT_REGISTERED = 2,
}

enum ContactCategory {
  NORMAL = 0,
  RECOMMEND = 1,
}

enum ContactStatus {
  UNSPECIFIED = 0,
  FRIEND = 1,
  FRIEND_BLOCKED = 2,
  RECOMMEND = 3,
  RECOMMEND_BLOCKED = 4,
  DELETED = 5,
  DELETED_BLOCKED = 6,
}

enum ContactAttribute {
  CONTACT_ATTRIBUTE_CAPABLE_VOICE_CALL = 1,
  CONTACT_ATTRIBUTE_CAPABLE_VIDEO_CALL = 2,
  CONTACT_ATTRIBUTE_CAPABLE_MY_HOME = 16,
  CONTACT_ATTRIBUTE_CAPABLE_BUDDY = 32,
}

enum ContactSetting {
  CONTACT_SETTING_NOTIFICATION_DISABLE = 1,
  CONTACT_SETTING_DISPLAY_NAME_OVERRIDE = 2,
  CONTACT_SETTING_CONTACT_HIDE = 4,
  CONTACT_SETTING_FAVORITE = 8,
  CONTACT_SETTING_DELETE = 16,
}

enum UnregistrationReason {
  UNREGISTRATION_REASON_UNREGISTER_USER = 1,
  UNREGISTRATION_REASON_UNBIND_DEVICE = 2,
}

enum GroupAttribute {
  ALL = 255,
  NAME = 1,
  PICTURE_STATUS = 2,
}

enum VerificationResult {
  FAILED = 0,
  OK_NOT_REGISTERED_YET = 1,
  OK_REGISTERED_WITH_SAME_DEVICE = 2,
  OK_REGISTERED_WITH_ANOTHER_DEVICE = 3,
}

enum WapInvitationType {
  REGISTRATION = 1,
  CHAT = 2,
}

enum RedirectType {
  NONE = 0,
  EXPIRE_SECOND = 1,
}

enum RegistrationType {
  PHONE = 0,
  EMAIL_WAP = 1,
  FACEBOOK = 2305,
  SINA = 2306,
  RENREN = 2307,
  FEIXIN = 2308,
}

enum ModificationType {
  ADD = 0,
  REMOVE = 1,
  MODIFY = 2,
}

enum LoginResultType {
  SUCCESS = 1,
  REQUIRE_QRCODE = 2,
  REQUIRE_DEVICE_CONFIRM = 3,
}

enum NotificationType {
  APPLE_APNS = 1,
  GOOGLE_C2DM = 2,
  ZUV_NNI = 3,
  SKT_AOM = 4,
  MS_MPNS = 5,
  RIM_BIS = 6,
  GOOGLE_GCM = 7,
  NOKIA_NNAPI = 8,
  TIZEN = 9,
  MOZILLA_SIMPLE = 10,
  KAVO_BOT = 17,
  KAVO_WAP = 18,
}

enum FeatureType {
  OBS_VIDEO = 1,
  OBS_GENERAL = 2,
}

enum NotificationStatus {
  NOTIFICATION_ITEM_EXIST = 1,
  TIMELINE_ITEM_EXIST = 2,
  NOTE_GROUP_NEW_ITEM_EXIST = 4,
  TIMELINE_BUDDYGROUP_CHANGED = 8,
  NOTE_ONE_TO_ONE_NEW_ITEM_EXIST = 16,
  ALBUM_ITEM_EXIST = 32,
  TIMELINE_ITEM_DELETED = 64,
}

enum PaymentType {
  PAYMENT_APPLE = 1,
  PAYMENT_GOOGLE = 2,
}

enum PaymentPgType {
  PAYMENT_PG_NONE = 0,
  PAYMENT_PG_AU = 1,
  PAYMENT_PG_AL = 2,
}

enum ProductEventType {
  NO_EVENT = 0,
  CARRIER_ANY = 65537,
  BUDDY_ANY = 131073,
  INSTALL_IOS = 196609,
  INSTALL_ANDROID = 196610,
  MISSION_ANY = 262145,
  MUSTBUY_ANY = 327681,
}

enum ProductBannerLinkType {
  BANNER_LINK_NONE = 0,
  BANNER_LINK_ITEM = 1,
  BANNER_LINK_URL = 2,
  BANNER_LINK_CATEGORY = 3,
}

enum BuddyResultState {
  ACCEPTED = 1,
  SUCCEEDED = 2,
  FAILED = 3,
  CANCELLED = 4,
  NOTIFY_FAILED = 5,
  STORING = 11,
  UPLOADING = 21,
  NOTIFYING = 31,
  REMOVING_SUBSCRIPTION = 41,
  UNREGISTERING_ACCOUNT = 42,
}

enum BuddySearchRequestSource {
  NA = 0,
  FRIEND_VIEW = 1,
  OFFICIAL_ACCOUNT_VIEW = 2,
}

enum BuddyOnAirType {
  NORMAL = 0,
  VIDEOCAM = 1,
  VOIP = 2,
  RECORD = 3,
}

enum BuddyBannerLinkType {
  BUDDY_BANNER_LINK_HIDDEN = 0,
  BUDDY_BANNER_LINK_MID = 1,
  BUDDY_BANNER_LINK_URL = 2,
}

enum SyncCategory {
  PROFILE = 0,
  SETTINGS = 1,
  OPS = 2,
  CONTACT = 3,
  RECOMMEND = 4,
  BLOCK = 5,
  GROUP = 6,
  ROOM = 7,
  NOTIFICATION = 8,
}

enum SyncActionType {
  SYNC = 0,
  REPORT = 1,
}

enum PayloadType {
  PAYLOAD_BUY = 101,
  PAYLOAD_CS = 111,
  PAYLOAD_BONUS = 121,
  PAYLOAD_EVENT = 131,
}

enum SpammerReason {
  OTHER = 0,
  ADVERTISING = 1,
  GENDER_HARASSMENT = 2,
  HARASSMENT = 3,
}

enum ChannelErrorCode {
  ILLEGAL_ARGUMENT = 0,
  INTERNAL_ERROR = 1,
  CONNECTION_ERROR = 2,
  AUTHENTICATIONI_FAILED = 3,
  NEED_PERMISSION_APPROVAL = 4,
  COIN_NOT_USABLE = 5,
}

enum PublicType {
  HIDDEN = 0,
  PUBLIC = 1000,
}

enum ChannelConfiguration {
  MESSAGE = 0,
  MESSAGE_NOTIFICATION = 1,
  NOTIFICATION_CENTER = 2,
}

enum ChannelPermission {
  PROFILE = 0,
  FRIENDS = 1,
  GROUP = 2,
}

enum NotificationItemFetchMode {
  ALL = 0,
  APPEND = 1,
}

enum ChannelSyncType {
  SYNC = 0,
  REMOVE = 1,
}

enum UserAgeType {
  OVER = 1,
  UNDER = 2,
  UNDEFINED = 3,
}

enum SpotCategory {
  UNKNOWN = 0,
  GOURMET = 1,
  BEAUTY = 2,
  TRAVEL = 3,
  SHOPPING = 4,
  ENTERTAINMENT = 5,
  SPORTS = 6,
  TRANSPORT = 7,
  LIFE = 8,
  HOSPITAL = 9,
  FINANCE = 10,
  EDUCATION = 11,
  OTHER = 12,
  ALL = 10000,
}

enum PaidCallType {
  OUT = 0,
  IN = 1,
  TOLLFREE = 2,
  RECORD = 3,
}

enum PaidCallProductType {
  COIN = 0,
  CREDIT = 1,
  MONTHLY = 2,
}

enum LoginType {
  ID_CREDENTIAL = 0,
  QRCODE = 1,
}

// Talk service exception

exception TalkException {
  1: optional ErrorCode code,
  2: optional string reason,
  3: optional map<string,string> parameterMap,
}

// Talk structures: messages, operations and message boxes

struct Location {
  1: optional string title,
  2: optional string address,
  3: optional double latitude,
  4: optional double longitude,
  5: optional string phone,
}

struct Message {
  1: optional string from,
  2: optional string to,
  3: optional i32 toType,
  4: optional string id,
  5: optional i64 createdTime,
  6: optional i64 deliveredTime,
  10: optional string text,
  11: optional Location location,
  14: optional bool hasContent,
  15: optional i32 contentType,
  17: optional binary contentPreview,
  18: optional map<string,string> contentMetadata,
}

struct TMessageBox {
  1: optional string id,
  2: optional string channelId,
  5: optional i64 lastSeq,
  6: optional i64 unreadCount,
  7: optional i64 lastModifiedTime,
  8: optional i32 status,
  9: optional i32 midType,
  10: optional list<Message> lastMessages,
}

struct Operation {
  1: optional i64 revision,
  2: optional i64 createdTime,
  3: optional i32 type,
  4: optional i32 reqSeq,
  5: optional string checksum,
  7: optional i32 status,
  10: optional string param1,
  11: optional string param2,
  12: optional string param3,
  20: optional Message message,
}

// Talk structures: contacts, groups, rooms and announcements

struct Contact {
  1: optional string mid,
  2: optional i64 createdTime,
  10: optional i32 type,
  11: optional i32 status,
  21: optional i32 relation,
  22: optional string displayName,
  23: optional string phoneticName,
  24: optional string pictureStatus,
  25: optional string thumbnailUrl,
  26: optional string statusMessage,
  27: optional string displayNameOverridden,
  28: optional i64 favoriteTime,
  31: optional bool capableVoiceCall,
  32: optional bool capableVideoCall,
  33: optional bool capableMyhome,
  34: optional bool capableBuddy,
  35: optional i32 attributes,
  36: optional i64 settings,
  37: optional string picturePath,
  38: optional string recommendParams,
  39: optional i32 friendRequestStatus,
}

struct CompactContact {
  1: optional string mid,
  2: optional i64 createdTime,
  3: optional i64 modifiedTime,
  4: optional i32 status,
  5: optional i64 settings,
  6: optional string displayNameOverridden,
}

struct Group {
  1: optional string id,
  2: optional i64 createdTime,
  10: optional string name,
  11: optional string pictureStatus,
  20: optional list<Contact> members,
  21: optional Contact creator,
  22: optional list<Contact> invitee,
  31: optional bool notificationDisabled,
  32: optional string picturePath,
}

struct Room {
  1: optional string mid,
  2: optional i64 createdTime,
  10: optional list<Contact> contacts,
  31: optional bool notificationDisabled,
}

struct Announcement {
  1: optional i32 index,
  10: optional bool forceUpdate,
  11: optional string title,
  12: optional string text,
  13: optional i64 createdTime,
  14: optional string pictureUrl,
  15: optional string thumbnailUrl,
}

struct WapInvitation {
  1: optional i32 type,
  10: optional string inviteeEmail,
  11: optional string inviterMid,
  12: optional string roomMid,
}

struct ContactModification {
  1: optional i32 type,
  2: optional string luid,
  11: optional list<string> phones,
  12: optional list<string> emails,
  13: optional list<string> userids,
}

struct ContactRegistration {
  1: optional Contact contact,
  10: optional string luid,
  11: optional i32 contactType,
  12: optional string contactKey,
}

struct ContactReport {
  1: optional string mid,
  2: optional bool exists,
  3: optional Contact contact,
}

struct ContactReportResult {
  1: optional string mid,
  2: optional bool exists,
}

// Talk structures: accounts, devices, login and social identities

struct VerificationSessionData {
  1: optional string sessionId,
  2: optional i32 method,
  3: optional string callback,
  4: optional string normalizedPhone,
  5: optional string countryCode,
  6: optional string nationalSignificantNumber,
  7: optional list<VerificationMethod> availableVerificationMethods,
}

struct DeviceInfo {
  1: optional string deviceName,
  2: optional string systemName,
  3: optional string systemVersion,
  4: optional string model,
  10: optional i32 carrierCode,
  11: optional string carrierName,
  20: optional i32 applicationType,
}

struct Profile {
  1: optional string mid,
  3: optional string userid,
  10: optional string phone,
  11: optional string email,
  12: optional string regionCode,
  20: optional string displayName,
  21: optional string phoneticName,
  22: optional string pictureStatus,
  23: optional string thumbnailUrl,
  24: optional string statusMessage,
  31: optional bool allowSearchByUserid,
  32: optional bool allowSearchByEmail,
  33: optional string picturePath,
}

struct Settings {
  10: optional bool notificationEnable,
  11: optional i64 notificationMuteExpiration,
  12: optional bool notificationNewMessage,
  13: optional bool notificationGroupInvitation,
  14: optional bool notificationShowMessage,
  15: optional bool notificationIncomingCall,
  16: optional string notificationSoundMessage,
  17: optional string notificationSoundGroup,
  18: optional bool notificationDisabledWithSub,
  20: optional bool privacySyncContacts,
  21: optional bool privacySearchByPhoneNumber,
  22: optional bool privacySearchByUserid,
  23: optional bool privacySearchByEmail,
  24: optional bool privacyAllowSecondaryDeviceLogin,
  25: optional bool privacyProfileImagePostToMyhome,
  26: optional bool privacyReceiveMessagesFromNotFriend,
  27: optional bool privacyAgreeUseKavoCoinToPaidCall,
  28: optional bool privacyAgreeUsePaidCall,
  30: optional string contactMyTicket,
  40: optional i32 identityProvider,
  41: optional string identityIdentifier,
  42: optional map<SnsIdType,string> snsAccounts,
  43: optional bool phoneRegistration,
  44: optional i32 emailConfirmationStatus,
  50: optional string preferenceLocale,
  60: optional map<CustomMode,string> customModes,
}

struct IdentityCredential {
  1: optional i32 provider,
  2: optional string identifier,
  3: optional string password,
}

struct LoginResult {
  1: optional string authToken,
  2: optional string certificate,
  3: optional string verifier,
  4: optional string pinCode,
  5: optional i32 type,
}

struct RSAKey {
  1: optional string keynm,
  2: optional string nvalue,
  3: optional string evalue,
  4: optional string sessionKey,
}

struct LoginSession {
  1: optional string tokenKey,
  3: optional i64 expirationTime,
  11: optional i32 applicationType,
  12: optional string systemName,
  22: optional string accessLocation,
}

struct RegisterWithSnsIdResult {
  1: optional string authToken,
  2: optional bool userCreated,
}

struct SnsIdUserStatus {
  1: optional bool userExisting,
  2: optional bool phoneNumberRegistered,
  3: optional bool sameDevice,
}

struct UserAuthStatus {
  1: optional bool phoneNumberRegistered,
  2: optional list<SnsIdType> registeredSnsIdTypes,
}

struct SnsFriend {
  1: optional string snsUserId,
  2: optional string snsUserName,
  3: optional i32 snsIdType,
}

struct SnsFriends {
  1: optional list<SnsFriend> snsFriends,
  2: optional bool hasMore,
}

struct SnsFriendModification {
  1: optional i32 type,
  2: optional SnsFriend snsFriend,
}

struct SnsFriendContactRegistration {
  1: optional Contact contact,
  2: optional i32 snsIdType,
  3: optional string snsUserId,
}

struct SnsProfile {
  1: optional string snsUserId,
  2: optional string snsUserName,
  3: optional string email,
  4: optional string thumbnailUrl,
}

struct EmailConfirmation {
  1: optional bool usePasswordSet,
  2: optional string email,
  3: optional string password,
  4: optional bool ignoreDuplication,
}

struct EmailConfirmationSession {
  1: optional i32 emailConfirmationType,
  2: optional string verifier,
  3: optional string targetEmail,
}

struct Ticket {
  1: optional string id,
  10: optional i64 expirationTime,
  21: optional i32 maxUseCount,
}

struct SystemConfiguration {
  1: optional string endpoint,
  2: optional string endpointSsl,
  3: optional string updateUrl,
  11: optional string c2dmAccount,
  12: optional string nniServer,
}

// Buddy structures (ahead of the talk structures that hold a BuddyDetail)

struct BuddyProfile {
  1: optional string buddyId,
  2: optional string mid,
  3: optional string searchId,
  4: optional string displayName,
  5: optional string statusMessage,
  11: optional i64 contactCount,
}

struct UpdateBuddyProfileResult {
  1: optional string requestId,
  2: optional i32 state,
  3: optional i32 eventNo,
  11: optional i64 receiverCount,
  12: optional i64 successCount,
  13: optional i64 failCount,
  14: optional i64 cancelCount,
  15: optional i64 unregisterCount,
  21: optional i64 timestamp,
  22: optional string message,
}

struct SetBuddyOnAirResult {
  1: optional string requestId,
  2: optional i32 state,
  3: optional i32 eventNo,
  11: optional i64 receiverCount,
  12: optional i64 successCount,
  13: optional i64 failCount,
  14: optional i64 cancelCount,
  15: optional i64 unregisterCount,
  21: optional i64 timestamp,
  22: optional string message,
}

struct SendBuddyMessageResult {
  1: optional string requestId,
  2: optional i32 state,
  3: optional string messageId,
  4: optional i32 eventNo,
  11: optional i64 receiverCount,
  12: optional i64 successCount,
  13: optional i64 failCount,
  14: optional i64 cancelCount,
  15: optional i64 blockCount,
  16: optional i64 unregisterCount,
  21: optional i64 timestamp,
  22: optional string message,
}

struct UnregisterBuddyResult {
  1: optional string requestId,
  2: optional i32 state,
  3: optional i32 eventNo,
  4: optional string message,
  5: optional i64 timestamp,
  6: optional i64 subscriberCountToRemove,
  7: optional i64 subscriberCountRemoved,
}

struct BuddyDetail {
  1: optional string mid,
  2: optional i64 memberCount,
  3: optional bool onAir,
  4: optional bool businessAccount,
  5: optional bool addable,
  6: optional set<ContentType> acceptableContentTypes,
  7: optional bool capableMyhome,
  8: optional bool freePhoneCallable,
  9: optional string phoneNumberToDial,
  10: optional bool needPermissionApproval,
  11: optional i32 channelId,
  12: optional string channelProviderName,
}

struct BuddySearchResult {
  1: optional string mid,
  2: optional string displayName,
  3: optional string pictureStatus,
  4: optional string picturePath,
  5: optional string statusMessage,
  6: optional bool businessAccount,
}

struct BuddyOnAirUrls {
  1: optional map<string,string> hls,
  2: optional map<string,string> smoothStreaming,
}

struct BuddyOnAir {
  1: optional string mid,
  3: optional i64 freshnessLifetime,
  4: optional string onAirId,
  5: optional bool onAir,
  11: optional string text,
  12: optional i64 viewerCount,
  13: optional i64 targetCount,
  14: optional i64 livePlayTime,
  15: optional string screenAspectRate,
  31: optional i32 onAirType,
  32: optional BuddyOnAirUrls onAirUrls,
}

struct BuddyList {
  1: optional string classification,
  2: optional string displayName,
  3: optional i32 totalBuddyCount,
  4: optional list<Contact> popularContacts,
}

struct BuddyMessageRequest {
  1: optional i32 contentType,
  2: optional string text,
  3: optional Location location,
  4: optional binary content,
  5: optional map<string,string> contentMetadata,
  6: optional string sourceContentId,
  7: optional bool usePermanent,
}

struct BuddyBanner {
  1: optional i32 buddyBannerLinkType,
  2: optional string buddyBannerLink,
  3: optional string buddyBannerImageUrl,
}

// Talk structures: QR login, message-box wrap-up, proximity and configuration

struct AuthQrcode {
  1: optional string qrcode,
  2: optional string verifier,
}

struct TMessageBoxWrapUp {
  1: optional TMessageBox messageBox,
  2: optional string name,
  3: optional list<Contact> contacts,
  4: optional string pictureRevision,
}

struct TMessageBoxWrapUpResponse {
  1: optional list<TMessageBoxWrapUp> messageBoxWrapUpList,
  2: optional i32 totalSize,
}

struct ProximityMatchCandidateEntry {
  1: optional Contact contact,
  11: optional BuddyDetail buddyDetail,
}

struct ProximityMatchCandidateResult {
  1: optional list<ProximityMatchCandidateEntry> users,
  2: optional list<ProximityMatchCandidateEntry> buddies,
  91: optional bool endOfResult,
}

struct Geolocation {
  1: optional double longitude,
  2: optional double latitude,
}

struct Configurations {
  1: optional i64 revision,
  2: optional map<string,string> configMap,
}

struct LoginRequest {
  1: optional i32 type,
  2: optional i32 identityProvider,
  3: optional string identifier,
  4: optional string password,
  5: optional bool keepLoggedIn,
  6: optional string accessLocation,
  7: optional string systemName,
  8: optional string certificate,
  9: optional string verifier,
}

// Shop structures

struct PaymentReservation {
  1: optional string receiverMid,
  2: optional string productId,
  3: optional string language,
  4: optional string location,
  5: optional string currency,
  6: optional string price,
  7: optional i32 appStoreCode,
  8: optional string messageText,
  9: optional i32 messageTemplate,
  10: optional i64 packageId,
}

struct PaymentReservationResult {
  1: optional string orderId,
  2: optional string confirmUrl,
  3: optional map<string,string> extras,
}

struct ProductCategory {
  1: optional i64 productCategoryId,
  2: optional string title,
  3: optional i32 productCount,
  4: optional bool newFlag,
}

struct Product {
  1: optional string productId,
  2: optional i64 packageId,
  3: optional i32 version,
  4: optional string authorName,
  5: optional bool onSale,
  6: optional i32 validDays,
  7: optional i32 saleType,
  8: optional string copyright,
  9: optional string title,
  10: optional string descriptionText,
  11: optional i64 shopOrderId,
  12: optional string fromMid,
  13: optional string toMid,
  14: optional i64 validUntil,
  15: optional i32 priceTier,
  16: optional string price,
  17: optional string currency,
  18: optional string currencySymbol,
  19: optional i32 paymentType,
  20: optional i64 createDate,
  21: optional bool ownFlag,
  22: optional i32 eventType,
  23: optional string urlSchema,
  24: optional string downloadUrl,
  25: optional string buddyMid,
  26: optional i64 publishSince,
  27: optional bool newFlag,
  28: optional bool missionFlag,
  29: optional list<ProductCategory> categories,
  41: optional bool grantedByDefault,
  42: optional i32 displayOrder,
  43: optional bool availableForPresent,
  44: optional bool availableForMyself,
  51: optional bool hasAnimation,
  52: optional bool hasSound,
}

struct ProductList {
  1: optional bool hasNext,
  4: optional i64 bannerSequence,
  5: optional i32 bannerTargetType,
  6: optional string bannerTargetPath,
  7: optional list<Product> productList,
  8: optional string bannerLang,
}

struct ProductSimple {
  1: optional string productId,
  2: optional i64 packageId,
  3: optional i32 version,
  4: optional bool onSale,
  5: optional i64 validUntil,
  41: optional bool grantedByDefault,
  42: optional i32 displayOrder,
}

struct ProductSimpleList {
  1: optional bool hasNext,
  2: optional i32 reinvokeHour,
  3: optional i64 lastVersionSeq,
  4: optional list<ProductSimple> productList,
  5: optional i64 recentNewReleaseDate,
  6: optional i64 recentEventReleaseDate,
}

struct ShopUpdates {
  1: optional i64 latestNewReleaseTime,
  2: optional i64 latestEventReleaseTime,
  3: optional i64 latestCategoryUpdateTime,
  4: optional i64 lastVersionSeq,
}

// Coin structures

struct CoinProductItem {
  1: optional string itemId,
  2: optional i32 coin,
  3: optional i32 freeCoin,
  5: optional string currency,
  6: optional string price,
  7: optional string displayPrice,
  8: optional string name,
  9: optional string desc,
}

struct CoinPurchaseReservation {
  1: optional string productId,
  2: optional string country,
  3: optional string currency,
  4: optional string price,
  5: optional i32 appStoreCode,
  6: optional string language,
  7: optional i32 pgCode,
  8: optional string redirectUrl,
}

struct CoinPurchaseConfirm {
  1: optional string orderId,
  2: optional i32 appStoreCode,
  3: optional string receipt,
  4: optional string signature,
  5: optional string seller,
  6: optional string requestType,
  7: optional bool ignoreReceipt,
}

struct CoinUseReservationItem {
  1: optional string itemId,
  2: optional string itemName,
  3: optional i32 amount,
}

struct CoinUseReservation {
  1: optional string channelId,
  2: optional string shopOrderId,
  3: optional i32 appStoreCode,
  4: optional list<CoinUseReservationItem> items,
  5: optional string country,
}

struct Coin {
  1: optional i32 freeCoinBalance,
  2: optional i32 payedCoinBalance,
  3: optional i32 totalCoinBalance,
  4: optional i32 rewardCoinBalance,
}

struct CoinPayLoad {
  1: optional i32 payCoin,
  2: optional i32 freeCoin,
  3: optional i32 type,
  4: optional i32 rewardCoin,
}

struct CoinHistory {
  1: optional i64 payDate,
  2: optional i32 coinBalance,
  3: optional i32 coin,
  4: optional string price,
  5: optional string title,
  6: optional bool refund,
  7: optional string paySeq,
  8: optional string currency,
  9: optional string currencySign,
  10: optional string displayPrice,
  11: optional CoinPayLoad payload,
  12: optional string channelId,
}

struct CoinHistoryCondition {
  1: optional i64 start,
  2: optional i32 size,
  3: optional string language,
  4: optional string eddt,
  5: optional i32 appStoreCode,
}

struct CoinHistoryResult {
  1: optional list<CoinHistory> historys,
  2: optional Coin balance,
  3: optional bool hasNext,
}

// Channel structures and exception

struct ChannelToken {
  1: optional string token,
  2: optional string obsToken,
  3: optional i64 expiration,
  4: optional string refreshToken,
  5: optional string channelAccessToken,
}

struct ChannelProvider {
  1: optional string name,
}

struct ChannelInfo {
  1: optional string channelId,
  3: optional string name,
  4: optional string entryPageUrl,
  5: optional string descriptionText,
  6: optional ChannelProvider provider,
  7: optional i32 publicType,
  8: optional string iconImage,
  9: optional list<string> permissions,
  11: optional string iconThumbnailImage,
  12: optional list<ChannelConfiguration> channelConfigurations,
  13: optional bool fcsAllApiUsable,
  14: optional set<ChannelPermission> allowedPermissions,
}

struct ChannelInfos {
  1: optional list<ChannelInfo> channelInfos,
  2: optional i64 revision,
}

struct ApprovedChannelInfo {
  1: optional ChannelInfo channelInfo,
  2: optional i64 approvedAt,
}

struct ApprovedChannelInfos {
  1: optional list<ApprovedChannelInfo> approvedChannelInfos,
  2: optional i64 revision,
}

struct ChannelDomain {
  1: optional string host,
  2: optional bool removed,
}

struct ChannelDomains {
  1: optional list<ChannelDomain> channelDomains,
  2: optional i64 revision,
}

struct ChannelNotificationSetting {
  1: optional string channelId,
  2: optional string name,
  3: optional bool notificationReceivable,
  4: optional bool messageReceivable,
  5: optional bool showDefault,
}

exception ChannelException {
  1: optional ChannelErrorCode code,
  2: optional string reason,
  3: optional map<string,string> parameterMap,
}

struct NotificationItem {
  1: optional string id,
  2: optional string from,
  3: optional string to,
  4: optional string fromChannel,
  5: optional string toChannel,
  7: optional i64 revision,
  8: optional i64 createdTime,
  9: optional map<string,string> content,
}

struct NotificationFetchResult {
  1: optional i32 fetchMode,
  2: optional list<NotificationItem> itemList,
}

struct ChannelSyncDatas {
  1: optional list<ChannelInfo> channelInfos,
  2: optional list<ChannelDomain> channelDomains,
  3: optional i64 revision,
  4: optional i64 expires,
}

struct SimpleChannelContact {
  1: optional string mid,
  2: optional string displayName,
  3: optional string pictureStatus,
  4: optional string picturePath,
  5: optional string statusMessage,
}

struct FriendChannelMatrix {
  1: optional string channelId,
  2: optional string representMid,
  3: optional i32 count,
  4: optional i32 point,
}

struct FriendChannelMatricesResponse {
  1: optional i64 expires,
  2: optional list<FriendChannelMatrix> matrices,
}

struct SimpleChannelClient {
  1: optional string applicationType,
  2: optional string applicationVersion,
  3: optional string locale,
}

struct MetaProfile {
  1: optional i64 createTime,
  2: optional string regionCode,
  3: optional map<RegistrationType,string> identities,
}

struct RequestTokenResponse {
  1: optional string requestToken,
  2: optional string returnUrl,
}

struct UserTicketResponse {
  1: optional string mid,
  2: optional string userTicket,
}

struct ChannelSettings {
  1: optional bool unapprovedMessageReceivable,
  2: optional bool unapprovedNotificationReceivable,
}

// Age-check, spot and paid-call structures

struct AgeCheckRequestResult {
  1: optional string authUrl,
  2: optional string sessionId,
}

struct AgeCheckDocomoResult {
  1: optional string authUrl,
  2: optional i32 userAgeType,
}

struct SpotItem {
  2: optional string name,
  3: optional string phone,
  4: optional i32 category,
  5: optional string mid,
  6: optional string countryAreaCode,
  10: optional bool freePhoneCallable,
}

struct SpotNearbyItem {
  2: optional SpotItem spotItem,
  11: optional Location location,
}

struct SpotNearbyResponse {
  1: optional list<SpotNearbyItem> spotNearbyItems,
}

struct SpotPhoneNumberResponse {
  1: optional list<SpotItem> spotItems,
}

struct CallHost {
  1: optional string host,
  2: optional i32 port,
  3: optional string zone,
}

struct PaidCallDialing {
  1: optional i32 type,
  2: optional string dialedNumber,
  3: optional string serviceDomain,
  4: optional i32 productType,
  5: optional string productName,
  6: optional bool multipleProduct,
  10: optional i32 balance,
  11: optional string unit,
  12: optional i32 rate,
  13: optional string displayCode,
}

struct PaidCallCurrencyExchangeRate {
  1: optional string currencyCode,
  2: optional string currencyName,
  3: optional string currencySign,
  4: optional bool preferred,
  5: optional string coinRate,
  6: optional string creditRate,
}

struct PaidCallUserRate {
  1: optional string countryCode,
  2: optional i32 rate,
  3: optional string rateDivision,
  4: optional string rateName,
}

struct PaidCallResponse {
  1: optional CallHost host,
  2: optional PaidCallDialing dialing,
  3: optional string token,
  4: optional list<SpotItem> spotItems,
}

struct PaidCallBalance {
  1: optional i32 productType,
  2: optional string productName,
  3: optional string unit,
  4: optional i32 limitedPaidBalance,
  5: optional i32 limitedFreeBalance,
  6: optional i32 unlimitedPaidBalance,
  7: optional i32 unlimitedFreeBalance,
  8: optional i64 startTime,
  9: optional i64 endTime,
}

struct PaidCallHistory {
  1: optional i64 seq,
  2: optional i32 type,
  3: optional string dialedNumber,
  4: optional string calledNumber,
  5: optional string toMid,
  6: optional string toName,
  7: optional i64 setupTime,
  8: optional i64 startTime,
  9: optional i64 endTime,
  10: optional i64 duration,
  11: optional i32 terminate,
  12: optional i32 productType,
  13: optional i32 charge,
  14: optional string unit,
  15: optional string result,
}

struct PaidCallHistoryResult {
  1: optional list<PaidCallHistory> historys,
  2: optional bool hasNext,
}

// Services

// The talk service: methods in interface order (the order of its client
// interface). Arguments stand in their declaration order, which is the order
// of the operations' parameters; on the wire they travel in ascending id.
service TalkService {
  // 1
  VerificationSessionData startVerification(2: string region, 3: CarrierCode carrier, 4: string phone, 5: string udidHash, 6: DeviceInfo deviceInfo, 7: string networkCode, 8: string mid, 9: string locale) throws (1: TalkException e),
  // 2
  void resendPinCodeBySMS(2: string sessionId) throws (1: TalkException e),
  // 3
  void resendPinCode(2: string sessionId) throws (1: TalkException e),
  // 4
  VerificationSessionData changeVerificationMethod(2: string sessionId, 3: VerificationMethod method) throws (1: TalkException e),
  // 5
  VerificationResult verifyPhone(2: string sessionId, 3: string pinCode, 4: string udidHash) throws (1: TalkException e),
  // 6
  string registerDevice(2: string sessionId) throws (1: TalkException e),
  // 7
  string registerDeviceWithoutPhoneNumber(2: string region, 3: string udidHash, 4: DeviceInfo deviceInfo) throws (1: TalkException e),
  // 8
  string registerDeviceWithIdentityCredential(2: string sessionId, 5: IdentityProvider provider, 3: string identifier, 4: string verifier) throws (1: TalkException e),
  // 9
  string registerDeviceWithoutPhoneNumberWithIdentityCredential(2: string region, 3: string udidHash, 4: DeviceInfo deviceInfo, 5: IdentityProvider provider, 6: string identifier, 7: string verifier, 8: string mid) throws (1: TalkException e),
  // 10
  string unregisterUserAndDevice() throws (1: TalkException e),
  // 11
  void noop() throws (1: TalkException e),
  // 12
  string reissueDeviceCredential() throws (1: TalkException e),
  // 13
  void updateRegion(2: string region) throws (1: TalkException e),
  // 14
  VerificationSessionData startUpdateVerification(2: string region, 3: CarrierCode carrier, 4: string phone, 5: string udidHash, 6: DeviceInfo deviceInfo, 7: string networkCode, 8: string locale) throws (1: TalkException e),
  // 15
  void finishUpdateVerification(2: string sessionId) throws (1: TalkException e),
  // 16
  void inviteFriendsBySms(2: list<string> phoneNumberList) throws (1: TalkException e),
  // 17
  void updateDeviceInfo(2: string deviceUid, 3: DeviceInfo deviceInfo) throws (1: TalkException e),
  // 18
  RegisterWithSnsIdResult registerWithSnsId(2: SnsIdType snsIdType, 3: string snsAccessToken, 4: string region, 5: string udidHash, 6: DeviceInfo deviceInfo, 7: string mid) throws (1: TalkException e),
  // 19
  string registerWithSnsIdAndIdentityCredential(2: SnsIdType snsIdType, 3: string snsAccessToken, 4: IdentityCredential identityCredential, 5: string region, 6: string udidHash, 7: DeviceInfo deviceInfo) throws (1: TalkException e),
  // 20
  string registerWithExistingSnsIdAndIdentityCredential(2: IdentityCredential identityCredential, 3: string region, 4: string udidHash, 5: DeviceInfo deviceInfo) throws (1: TalkException e),
  // 21
  SnsIdUserStatus findSnsIdUserStatus(2: SnsIdType snsIdType, 3: string snsAccessToken, 4: string udidHash) throws (1: TalkException e),
  // 22
  string addSnsId(2: SnsIdType snsIdType, 3: string snsAccessToken) throws (1: TalkException e),
  // 23
  string removeSnsId(2: SnsIdType snsIdType) throws (1: TalkException e),
  // 24
  UserAuthStatus verifyIdentityCredentialWithResult(2: IdentityCredential identityCredential) throws (1: TalkException e),
  // 25
  EmailConfirmationSession requestEmailConfirmation(2: EmailConfirmation emailConfirmation) throws (1: TalkException e),
  // 26
  EmailConfirmationSession resendEmailConfirmation(2: string verifier) throws (1: TalkException e),
  // 27
  void confirmEmail(2: string verifier, 3: string pinCode) throws (1: TalkException e),
  // 28
  RSAKey getRSAKeyInfo(2: IdentityProvider provider) throws (1: TalkException e),
  // 29
  void notifyInstalled(2: string udidHash, 3: string applicationTypeWithExtensions),
  // 30
  void notifyRegistrationComplete(2: string udidHash, 3: string applicationTypeWithExtensions),
  // 31
  void notifyUpdated(2: i64 lastRev, 3: DeviceInfo deviceInfo) throws (1: TalkException e),
  // 32
  void notifySleep(2: i64 lastRev, 3: i32 badge) throws (1: TalkException e),
  // 33
  Profile getProfile() throws (1: TalkException e),
  // 34
  void updateProfile(1: i32 reqSeq, 2: Profile profile) throws (1: TalkException e),
  // 35
  void updateProfileAttribute(1: i32 reqSeq, 2: ProfileAttribute attr, 3: string value) throws (1: TalkException e),
  // 36
  bool registerUserid(1: i32 reqSeq, 2: string userid) throws (1: TalkException e),
  // 37
  bool isUseridAvailable(2: string userid) throws (1: TalkException e),
  // 38
  Settings getSettings() throws (1: TalkException e),
  // 39
  Settings getSettingsAttributes(2: i32 attrBitset) throws (1: TalkException e),
  // 40
  i32 updateSettings2(1: i32 reqSeq, 2: Settings settings) throws (1: TalkException e),
  // 41
  i32 updateSettingsAttributes(1: i32 reqSeq, 2: i32 attrBitset, 3: Settings settings) throws (1: TalkException e),
  // 42
  void updateSettings(1: i32 reqSeq, 2: Settings settings) throws (1: TalkException e),
  // 43
  void updateSettingsAttribute(1: i32 reqSeq, 2: SettingsAttribute attr, 3: string value) throws (1: TalkException e),
  // 44
  void setNotificationsEnabled(1: i32 reqSeq, 2: MIDType type, 3: string target, 4: bool enablement) throws (1: TalkException e),
  // 45
  void updateCustomModeSettings(2: CustomMode customMode, 3: map<string,string> paramMap) throws (1: TalkException e),
  // 46
  void notifiedRedirect(2: map<string,string> paramMap) throws (1: TalkException e),
  // 47
  map<string,Contact> findAndAddContactsByPhone(1: i32 reqSeq, 2: set<string> phones) throws (1: TalkException e),
  // 48
  map<string,Contact> findAndAddContactsByUserid(1: i32 reqSeq, 2: string userid) throws (1: TalkException e),
  // 49
  map<string,Contact> findAndAddContactsByMid(1: i32 reqSeq, 2: string mid, 3: ContactType type) throws (1: TalkException e),
  // 50
  map<string,ContactRegistration> syncContacts(1: i32 reqSeq, 2: list<ContactModification> localContacts) throws (1: TalkException e),
  // 51
  list<string> getAllContactIds() throws (1: TalkException e),
  // 52
  list<Contact> getContacts(2: list<string> ids) throws (1: TalkException e),
  // 53
  Contact getContact(2: string id) throws (1: TalkException e),
  // 54
  ContactRegistration getContactRegistration(1: string id, 2: ContactType type) throws (1: TalkException e),
  // 55
  Contact getContactWithFriendRequestStatus(2: string id) throws (1: TalkException e),
  // 56
  void tryFriendRequest(1: string mid, 2: FriendRequestMethod method, 3: string friendRequestParams) throws (1: TalkException e),
  // 57
  void blockContact(1: i32 reqSeq, 2: string id) throws (1: TalkException e),
  // 58
  void unblockContact(1: i32 reqSeq, 2: string id) throws (1: TalkException e),
  // 59
  list<string> getBlockedContactIds() throws (1: TalkException e),
  // 60
  list<string> getBlockedContactIdsByRange(2: i32 start, 3: i32 count) throws (1: TalkException e),
  // 61
  map<string,Contact> findContactsByPhone(2: set<string> phones) throws (1: TalkException e),
  // 62
  Contact findContactByUserid(2: string userid) throws (1: TalkException e),
  // 63
  map<string,Contact> findAndAddContactsByEmail(1: i32 reqSeq, 2: set<string> emails) throws (1: TalkException e),
  // 64
  map<string,Contact> findContactsByEmail(2: set<string> emails) throws (1: TalkException e),
  // 65
  void updateContactSetting(1: i32 reqSeq, 2: string mid, 3: ContactSetting flag, 4: string value) throws (1: TalkException e),
  // 66
  list<string> getFavoriteMids() throws (1: TalkException e),
  // 67
  list<string> getHiddenContactMids() throws (1: TalkException e),
  // 68
  list<CompactContact> getCompactContactsModifiedSince(2: i64 timestamp) throws (1: TalkException e),
  // 69
  list<SnsFriendContactRegistration> syncContactBySnsIds(1: i32 reqSeq, 2: list<SnsFriendModification> modifications) throws (1: TalkException e),
  // 70
  void blockRecommendation(1: i32 reqSeq, 2: string id) throws (1: TalkException e),
  // 71
  void unblockRecommendation(1: i32 reqSeq, 2: string id) throws (1: TalkException e),
  // 72
  list<string> getRecommendationIds() throws (1: TalkException e),
  // 73
  list<string> getBlockedRecommendationIds() throws (1: TalkException e),
  // 74
  void inviteViaEmail(1: i32 reqSeq, 2: string email, 3: string name) throws (1: TalkException e),
  // 75
  Group createGroup(1: i32 seq, 2: string name, 3: list<string> contactIds) throws (1: TalkException e),
  // 76
  void updateGroup(1: i32 reqSeq, 2: Group group) throws (1: TalkException e),
  // 77
  list<string> getGroupIdsJoined() throws (1: TalkException e),
  // 78
  list<string> getGroupIdsInvited() throws (1: TalkException e),
  // 79
  Group getGroupWithoutMembers(2: string groupId) throws (1: TalkException e),
  // 80
  Group getCompactGroup(2: string groupId) throws (1: TalkException e),
  // 81
  Group getGroup(2: string groupId) throws (1: TalkException e),
  // 82
  list<Group> getCompactGroups(2: list<string> groupIds) throws (1: TalkException e),
  // 83
  list<Group> getGroups(2: list<string> groupIds) throws (1: TalkException e),
  // 84
  void inviteIntoGroup(1: i32 reqSeq, 2: string groupId, 3: list<string> contactIds) throws (1: TalkException e),
  // 85
  void cancelGroupInvitation(1: i32 reqSeq, 2: string groupId, 3: list<string> contactIds) throws (1: TalkException e),
  // 86
  void kickoutFromGroup(1: i32 reqSeq, 2: string groupId, 3: list<string> contactIds) throws (1: TalkException e),
  // 87
  void leaveGroup(1: i32 reqSeq, 2: string groupId) throws (1: TalkException e),
  // 88
  void acceptGroupInvitation(1: i32 reqSeq, 2: string groupId) throws (1: TalkException e),
  // 89
  void rejectGroupInvitation(1: i32 reqSeq, 2: string groupId) throws (1: TalkException e),
  // 90
  list<Operation> fetchOperations(2: i64 localRev, 3: i32 count) throws (1: TalkException e),
  // 91
  list<Operation> fetchOps(2: i64 localRev, 3: i32 count, 4: i64 globalRev, 5: i64 individualRev) throws (1: TalkException e),
  // 92
  list<Operation> fetchOpsForFullSync(2: i64 startRev, 3: i64 endRev, 4: i32 count) throws (1: TalkException e),
  // 93
  i64 getLastOpRevision() throws (1: TalkException e),
  // 94
  Message sendMessage(1: i32 seq, 2: Message message) throws (1: TalkException e),
  // 95
  Message sendEvent(1: i32 seq, 2: Message message) throws (1: TalkException e),
  // 96
  Message sendMessageToMyHome(1: i32 seq, 2: Message message) throws (1: TalkException e),
  // 97
  bool removeMessage(2: string messageId) throws (1: TalkException e),
  // 98
  bool removeMessageFromMyHome(2: string messageId) throws (1: TalkException e),
  // 99
  void sendMessageReceipt(1: i32 seq, 2: string consumer, 3: list<string> messageIds) throws (1: TalkException e),
  // 100
  void sendMessageIgnored(1: i32 seq, 2: string consumer, 3: list<string> messageIds) throws (1: TalkException e),
  // 101
  void sendChatChecked(1: i32 seq, 2: string consumer, 3: string lastMessageId) throws (1: TalkException e),
  // 102
  void sendChatRemoved(1: i32 seq, 2: string consumer, 3: string lastMessageId) throws (1: TalkException e),
  // 103
  void sendContentReceipt(1: i32 seq, 2: string consumer, 3: string messageId) throws (1: TalkException e),
  // 104
  void removeAllMessages(1: i32 seq, 2: string lastMessageId) throws (1: TalkException e),
  // 105
  list<Operation> getReadMessageOps(2: string chatId) throws (1: TalkException e),
  // 106
  list<Operation> getReadMessageOpsInBulk(2: list<string> chatIds) throws (1: TalkException e),
  // 107
  list<Operation> getAllReadMessageOps() throws (1: TalkException e),
  // 108
  list<Operation> getOldReadMessageOpsWithRange(2: i64 startRev, 3: i64 endRev) throws (1: TalkException e),
  // 109
  TMessageBox getMessageBox(2: string channelId, 3: string messageBoxId, 4: i32 lastMessagesCount) throws (1: TalkException e),
  // 110
  list<TMessageBox> getMessageBoxList(2: string channelId, 3: i32 lastMessagesCount) throws (1: TalkException e),
  // 111
  list<TMessageBox> getMessageBoxListByStatus(2: string channelId, 3: i32 lastMessagesCount, 4: i32 status) throws (1: TalkException e),
  // 112
  TMessageBoxWrapUp getMessageBoxWrapUp(2: string mid) throws (1: TalkException e),
  // 113
  TMessageBoxWrapUp getMessageBoxCompactWrapUp(2: string mid) throws (1: TalkException e),
  // 114
  TMessageBoxWrapUpResponse getMessageBoxWrapUpList(2: i32 start, 3: i32 messageBoxCount) throws (1: TalkException e),
  // 115
  TMessageBoxWrapUpResponse getMessageBoxCompactWrapUpList(2: i32 start, 3: i32 messageBoxCount) throws (1: TalkException e),
  // 116
  list<Message> getMessagesBySequenceNumber(2: string channelId, 3: string messageBoxId, 4: i64 startSeq, 5: i64 endSeq) throws (1: TalkException e),
  // 117
  list<Message> getPreviousMessages(2: string messageBoxId, 3: i64 endSeq, 4: i32 messagesCount) throws (1: TalkException e),
  // 118
  list<Message> getNextMessages(2: string messageBoxId, 3: i64 startSeq, 4: i32 messagesCount) throws (1: TalkException e),
  // 119
  list<Message> getRecentMessages(2: string messageBoxId, 3: i32 messagesCount) throws (1: TalkException e),
  // 120
  void clearMessageBox(2: string channelId, 3: string messageBoxId) throws (1: TalkException e),
  // 121
  Room createRoom(1: i32 reqSeq, 2: list<string> contactIds) throws (1: TalkException e),
  // 122
  Room getCompactRoom(2: string roomId) throws (1: TalkException e),
  // 123
  Room getRoom(2: string roomId) throws (1: TalkException e),
  // 124
  void inviteIntoRoom(1: i32 reqSeq, 2: string roomId, 3: list<string> contactIds) throws (1: TalkException e),
  // 125
  void leaveRoom(1: i32 reqSeq, 2: string roomId) throws (1: TalkException e),
  // 126
  i32 getLastAnnouncementIndex() throws (1: TalkException e),
  // 127
  list<Announcement> fetchAnnouncements(2: i32 lastFetchedIndex) throws (1: TalkException e),
  // 128
  void sendDummyPush() throws (1: TalkException e),
  // 129
  void updateApnsDeviceToken(2: binary apnsDeviceToken) throws (1: TalkException e),
  // 130
  void updateC2DMRegistrationId(2: string registrationId) throws (1: TalkException e),
  // 131
  void updateNotificationTokenWithBytes(3: NotificationType type, 2: binary token) throws (1: TalkException e),
  // 132
  void updateNotificationToken(3: NotificationType type, 2: string token) throws (1: TalkException e),
  // 133
  list<NotificationType> getNotificationPolicy(2: CarrierCode carrier) throws (1: TalkException e),
  // 134
  SystemConfiguration getSystemConfiguration() throws (1: TalkException e),
  // 135
  string registerWapDevice(2: string invitationHash, 3: string guidHash, 4: string email, 5: DeviceInfo deviceInfo) throws (1: TalkException e),
  // 136
  WapInvitation getWapInvitation(2: string invitationHash) throws (1: TalkException e),
  // 137
  string openProximityMatch(2: Location location) throws (1: TalkException e),
  // 138
  set<Contact> getProximityMatchCandidates(2: string sessionId) throws (1: TalkException e),
  // 139
  ProximityMatchCandidateResult getProximityMatchCandidateList(2: string sessionId) throws (1: TalkException e),
  // 140
  void acceptProximityMatches(2: string sessionId, 3: set<string> ids) throws (1: TalkException e),
  // 141
  set<string> getAcceptedProximityMatches(2: string sessionId) throws (1: TalkException e),
  // 142
  void closeProximityMatch(2: string sessionId) throws (1: TalkException e),
  // 143
  void setBuddyLocation(2: string mid, 3: i32 index, 4: Geolocation location) throws (1: TalkException e),
  // 144
  void removeBuddyLocation(2: string mid, 3: i32 index) throws (1: TalkException e),
  // 145
  Geolocation getBuddyLocation(2: string mid, 3: i32 index) throws (1: TalkException e),
  // 146
  Ticket generateUserTicket(3: i64 expirationTime, 4: i32 maxUseCount) throws (1: TalkException e),
  // 147
  Ticket getUserTicket() throws (1: TalkException e),
  // 148
  string reissueUserTicket(3: i64 expirationTime, 4: i32 maxUseCount) throws (1: TalkException e),
  // 149
  Contact findContactByUserTicket(2: string ticketId) throws (1: TalkException e),
  // 150
  void invalidateUserTicket() throws (1: TalkException e),
  // 151
  string acquireCallTicket(2: string to) throws (1: TalkException e),
  // 152
  list<string> acquireCallRoute(2: string to) throws (1: TalkException e),
  // 153
  bool isIdentityIdentifierAvailable(3: IdentityProvider provider, 2: string identifier) throws (1: TalkException e),
  // 154
  string getIdentityIdentifier() throws (1: TalkException e),
  // 155
  void setIdentityCredential(4: IdentityProvider provider, 2: string identifier, 3: string verifier) throws (1: TalkException e),
  // 156
  void clearIdentityCredential() throws (1: TalkException e),
  // 157
  void requestAccountPasswordReset(4: IdentityProvider provider, 2: string identifier, 5: string locale) throws (1: TalkException e),
  // 158
  void requestIdentityUnbind(4: IdentityProvider provider, 2: string identifier) throws (1: TalkException e),
  // 159
  string loginWithIdentityCredential(8: IdentityProvider identityProvider, 3: string identifier, 4: string password, 5: bool keepLoggedIn, 6: string accessLocation, 7: string systemName, 9: string certificate) throws (1: TalkException e),
  // 160
  LoginResult loginWithIdentityCredentialForCertificate(8: IdentityProvider identityProvider, 3: string identifier, 4: string password, 5: bool keepLoggedIn, 6: string accessLocation, 7: string systemName, 9: string certificate) throws (1: TalkException e),
  // 161
  void verifyIdentityCredential(8: IdentityProvider identityProvider, 3: string identifier, 4: string password) throws (1: TalkException e),
  // 162
  void logout() throws (1: TalkException e),
  // 163
  void logoutSession(2: string tokenKey) throws (1: TalkException e),
  // 164
  list<LoginSession> getSessions() throws (1: TalkException e),
  // 165
  i64 getServerTime() throws (1: TalkException e),
  // 166
  AuthQrcode getAuthQrcode(2: bool keepLoggedIn, 3: string systemName) throws (1: TalkException e),
  // 167
  string verifyQrcode(2: string verifier, 3: string pinCode) throws (1: TalkException e),
  // 168
  string loginWithVerifier(3: string verifier) throws (1: TalkException e),
  // 169
  LoginResult loginWithVerifierForCertificate(3: string verifier) throws (1: TalkException e),
  // 170
  LoginResult loginWithVerifierForCerificate(3: string verifier) throws (1: TalkException e),
  // 171
  string createQrcodeBase64Image(2: string url, 3: string characterSet, 4: i32 imageSize, 5: i32 x, 6: i32 y, 7: i32 width, 8: i32 height) throws (1: TalkException e),
  // 172
  string createSession() throws (1: TalkException e),
  // 173
  void releaseSession() throws (1: TalkException e),
  // 174
  string acquireEncryptedAccessToken(2: FeatureType featureType) throws (1: TalkException e),
  // 175
  void report(2: i64 syncOpRevision, 3: SyncCategory category, 4: string report) throws (1: TalkException e),
  // 176
  void reportProfile(2: i64 syncOpRevision, 3: Profile profile) throws (1: TalkException e),
  // 177
  void reportSettings(2: i64 syncOpRevision, 3: Settings settings) throws (1: TalkException e),
  // 178
  list<ContactReportResult> reportContacts(2: i64 syncOpRevision, 3: SyncCategory category, 4: list<ContactReport> contactReports, 5: SyncActionType actionType) throws (1: TalkException e),
  // 179
  void reportGroups(2: i64 syncOpRevision, 3: list<Group> groups) throws (1: TalkException e),
  // 180
  void reportRooms(2: i64 syncOpRevision, 3: list<Room> rooms) throws (1: TalkException e),
  // 181
  void reportSpammer(2: string spammerMid, 3: list<SpammerReason> spammerReasons, 4: list<string> spamMessageIds) throws (1: TalkException e),
  // 182
  string registerBuddyUser(2: string buddyId, 3: string registrarPassword) throws (1: TalkException e),
  // 183
  void registerBuddyUserid(2: i32 seq, 3: string userid) throws (1: TalkException e),
  // 184
  void updateBuddySetting(2: string key, 3: string value) throws (1: TalkException e),
  // 185
  map<string,string> notifyBuddyOnAir(1: i32 seq, 2: list<string> receiverMids) throws (1: TalkException e),
  // 186
  Message trySendMessage(1: i32 seq, 2: Message message) throws (1: TalkException e),
  // 187
  map<string,string> commitSendMessage(1: i32 seq, 2: string messageId, 3: list<string> receiverMids) throws (1: TalkException e),
  // 188
  map<string,string> commitSendMessages(1: i32 seq, 2: list<string> messageIds, 3: list<string> receiverMids) throws (1: TalkException e),
  // 189
  map<string,string> sendContentPreviewUpdated(1: i32 esq, 2: string messageId, 3: list<string> receiverMids) throws (1: TalkException e),
  // 190
  void storeUpdateProfileAttribute(1: i32 seq, 2: ProfileAttribute profileAttribute, 3: string value) throws (1: TalkException e),
  // 191
  map<string,string> commitUpdateProfile(1: i32 seq, 2: list<ProfileAttribute> attrs, 3: list<string> receiverMids) throws (1: TalkException e),
  // 192
  string getCountryWithRequestIp() throws (1: TalkException e),
  // 193
  list<string> getActiveBuddySubscriberIds() throws (1: TalkException e),
  // 194
  list<string> getBuddyBlockerIds() throws (1: TalkException e),
  // 195
  void notifyIndividualEvent(2: NotificationStatus notificationStatus, 3: list<string> receiverMids) throws (1: TalkException e),
  // 196
  map<string,string> getBuddySubscriberStates(2: list<string> receiverMids) throws (1: TalkException e),
  // 197
  void removeBuddySubscriptionAndNotifyBuddyUnregistered(1: list<string> subscriberMids) throws (1: TalkException e),
  // 198
  Configurations getConfigurations(2: i64 revision, 3: string regionOfUsim, 4: string regionOfTelephone, 5: string regionOfLocale, 6: string carrier) throws (1: TalkException e),
}

// The channel service (path /CH4): channel tokens, channels, request tokens,
// settings, notifications and coin use. Its exception carries a channel code.
service ChannelService {
  // 1
  ChannelToken issueChannelToken(1: string channelId) throws (1: ChannelException e),
  // 2
  ChannelToken approveChannelAndIssueChannelToken(1: string channelId) throws (1: ChannelException e),
  // 3
  void revokeChannel(1: string channelId) throws (1: ChannelException e),
  // 4
  ChannelInfos getChannels(2: i64 lastSynced, 3: string locale) throws (1: ChannelException e),
  // 5
  ChannelInfo getChannelInfo(2: string channelId, 3: string locale) throws (1: ChannelException e),
  // 6
  ApprovedChannelInfos getApprovedChannels(2: i64 lastSynced, 3: string locale) throws (1: ChannelException e),
  // 7
  ChannelDomains getDomains(2: i64 lastSynced) throws (1: ChannelException e),
  // 8
  ChannelSyncDatas syncChannelData(2: i64 lastSynced, 3: string locale) throws (1: ChannelException e),
  // 9
  string issueRequestToken(1: string channelId, 2: string otpId) throws (1: ChannelException e),
  // 10
  string approveChannelAndIssueRequestToken(1: string channelId, 2: string otpId) throws (1: ChannelException e),
  // 11
  RequestTokenResponse issueRequestTokenWithAuthScheme(1: string channelId, 2: string otpId, 3: list<string> authScheme, 4: string returnUrl) throws (1: ChannelException e),
  // 12
  ChannelSettings getChannelSettings() throws (1: ChannelException e),
  // 13
  bool updateChannelSettings(1: ChannelSettings channelSettings) throws (1: ChannelException e),
  // 14
  list<ChannelNotificationSetting> getChannelNotificationSettings(1: string locale) throws (1: ChannelException e),
  // 15
  ChannelNotificationSetting getChannelNotificationSetting(1: string channelId, 2: string locale) throws (1: ChannelException e),
  // 16
  void updateChannelNotificationSetting(1: list<ChannelNotificationSetting> setting) throws (1: ChannelException e),
  // 17
  FriendChannelMatricesResponse getFriendChannelMatrices(1: list<string> channelIds) throws (1: ChannelException e),
  // 18
  NotificationFetchResult fetchNotificationItems(2: i64 localRev) throws (1: ChannelException e),
  // 19
  i32 getNotificationBadgeCount(2: i64 localRev) throws (1: ChannelException e),
  // 20
  string reserveCoinUse(2: CoinUseReservation request, 3: string locale) throws (1: ChannelException e),
}

// The buddy service (path /BUDDY4): official accounts.
service BuddyService {
  // 1
  map<string,i64> getNewlyReleasedBuddyIds(3: string country) throws (1: TalkException e),
  // 2
  list<string> getCountriesHavingBuddy() throws (1: TalkException e),
  // 3
  list<Contact> getPromotedBuddyContacts(2: string language, 3: string country) throws (1: TalkException e),
  // 4
  list<BuddySearchResult> findBuddyContactsByQuery(2: string language, 3: string country, 4: string query, 5: i32 fromIndex, 6: i32 count, 7: BuddySearchRequestSource requestSource) throws (1: TalkException e),
  // 5
  list<BuddyList> getPopularBuddyLists(2: string language, 3: string country) throws (1: TalkException e),
  // 6
  BuddyBanner getPopularBuddyBanner(2: string language, 3: string country, 4: ApplicationType applicationType, 5: string resourceSpecification) throws (1: TalkException e),
  // 7
  list<Contact> getBuddyContacts(2: string language, 3: string country, 4: string classification, 5: i32 fromIndex, 6: i32 count) throws (1: TalkException e),
  // 8
  BuddyDetail getBuddyDetail(4: string buddyMid) throws (1: TalkException e),
  // 9
  BuddyOnAir getBuddyOnAir(4: string buddyMid) throws (1: TalkException e),
}

// The shop service (path /SHOP4): payments, purchases, product lists, products,
// coins, categories and updates. No argument takes field id 1.
service ShopService {
  // 1
  PaymentReservationResult reservePayment(2: PaymentReservation paymentReservation) throws (1: TalkException e),
  // 2
  void buyCoinProduct(2: PaymentReservation paymentReservation) throws (1: TalkException e),
  // 3
  void buyFreeProduct(2: string receiverMid, 3: string productId, 4: i32 messageTemplate, 5: string language, 6: string country, 7: i64 packageId) throws (1: TalkException e),
  // 4
  void buyMustbuyProduct(2: string receiverMid, 3: string productId, 4: i32 messageTemplate, 5: string language, 6: string country, 7: i64 packageId, 8: string serialNumber) throws (1: TalkException e),
  // 5
  i64 notifyDownloaded(2: i64 packageId, 3: string language) throws (1: TalkException e),
  // 6
  ProductList getActivePurchases(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 7
  ProductSimpleList getActivePurchaseVersions(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 8
  ProductList getDefaultProducts(4: string language, 5: string country, 6: string carrierCode) throws (1: TalkException e),
  // 9
  ProductList getDownloads(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 10
  ProductList getPresentsReceived(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 11
  ProductList getPresentsSent(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 12
  ProductList getPurchaseHistory(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 13
  ProductList getPopularPackages(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 14
  ProductList getNewlyReleasedPackages(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 15
  ProductList getEventPackages(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 16
  ProductList getFreePackages(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 17
  ProductList getFreePackagesWithoutEvent(2: i64 start, 3: i32 size, 4: string language, 5: string country) throws (1: TalkException e),
  // 18
  Product getProduct(2: i64 packageID, 3: string language, 4: string country) throws (1: TalkException e),
  // 19
  Product getProductWithCarrier(2: i64 packageID, 3: string language, 4: string country, 5: string carrierCode) throws (1: TalkException e),
  // 20
  ProductList getProductList(2: list<string> productIdList, 3: string language, 4: string country) throws (1: TalkException e),
  // 21
  ProductList getProductListWithCarrier(2: list<string> productIdList, 3: string language, 4: string country, 5: string carrierCode) throws (1: TalkException e),
  // 22
  void checkCanReceivePresent(2: string recipientMid, 3: i64 packageId, 4: string language, 5: string country) throws (1: TalkException e),
  // 23
  list<CoinProductItem> getCoinProducts(2: PaymentType appStoreCode, 3: string country, 4: string language) throws (1: TalkException e),
  // 24
  list<CoinProductItem> getCoinProductsByPgCode(2: PaymentType appStoreCode, 3: PaymentPgType pgCode, 4: string country, 5: string language) throws (1: TalkException e),
  // 25
  PaymentReservationResult reserveCoinPurchase(2: CoinPurchaseReservation request) throws (1: TalkException e),
  // 26
  CoinHistoryResult getCoinPurchaseHistory(2: CoinHistoryCondition request) throws (1: TalkException e),
  // 27
  CoinHistoryResult getCoinUseAndRefundHistory(2: CoinHistoryCondition request) throws (1: TalkException e),
  // 28
  Coin getTotalBalance(2: PaymentType appStoreCode) throws (1: TalkException e),
  // 29
  list<ProductCategory> getProductCategories(2: string language, 3: string country) throws (1: TalkException e),
  // 30
  ProductList getProductsForCategory(2: i64 start, 3: i32 size, 4: string language, 5: string country, 6: i64 category) throws (1: TalkException e),
  // 31
  ProductList searchProducts(2: i64 start, 3: i32 size, 4: string language, 5: string country, 6: string query) throws (1: TalkException e),
  // 32
  ShopUpdates getUpdates(2: string language, 3: string country) throws (1: TalkException e),
}
