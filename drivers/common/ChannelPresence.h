// What an input that reads its channels from files opened once can tell beyond their values:
// whether a channel's file is open at all. The second-generation board's channel files read
// as 0 when they cannot be read, which is also a value a channel may hold; a reader that must
// not take a missing file for a reading asks here first.
#pragma once

class ChannelPresence {
  public:
    virtual ~ChannelPresence() = default;
    // False for a channel outside the input's, or one whose file did not open.
    virtual bool channel_open(int channel) const = 0;
};
