namespace Brantel { int placeholder_ = 0; }
