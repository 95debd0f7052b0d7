#pragma once
// The messaging layer of a .pst ([MS-PST] 2.4): the nodes a store is made of, the properties its
// objects carry, and the table templates Outlook lays its folder tables out by.
//
// A folder is four nodes sharing one index: its PC (NID_TYPE_NORMAL_FOLDER), its hierarchy table
// (0x0D), contents table (0x0E) and associated contents table (0x0F). A message is one node (PC)
// whose subnodes hold its recipient table (0x692), attachment table (0x671), one PC per attachment
// (NID_TYPE_ATTACHMENT) and, under an attachment, the PC of an embedded message.
// An entry id names an object of this store: rgbFlags(4, zero) uid(16, the store's record key) nid(4).
#include <cstdint>
#include <vector>

#include "storeservice/pst/ltp/table_context.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst::messaging {

// Node types ([MS-PST] 2.2.2.1).
inline constexpr Nid NID_TYPE_INTERNAL = 0x01;
inline constexpr Nid NID_TYPE_NORMAL_FOLDER = 0x02;
inline constexpr Nid NID_TYPE_SEARCH_FOLDER = 0x03;
inline constexpr Nid NID_TYPE_NORMAL_MESSAGE = 0x04;
inline constexpr Nid NID_TYPE_ATTACHMENT = 0x05;
inline constexpr Nid NID_TYPE_SEARCH_UPDATE_QUEUE = 0x06;
inline constexpr Nid NID_TYPE_SEARCH_CRITERIA_OBJECT = 0x07;
inline constexpr Nid NID_TYPE_ASSOC_MESSAGE = 0x08;
inline constexpr Nid NID_TYPE_HIERARCHY_TABLE = 0x0D;
inline constexpr Nid NID_TYPE_CONTENTS_TABLE = 0x0E;
inline constexpr Nid NID_TYPE_ASSOC_CONTENTS_TABLE = 0x0F;
inline constexpr Nid NID_TYPE_SEARCH_CONTENTS_TABLE = 0x10;

// Special nodes ([MS-PST] 2.4.1) that this store writes.
inline constexpr Nid NID_MESSAGE_STORE = 0x21;
inline constexpr Nid NID_NAME_TO_ID_MAP = 0x61;
inline constexpr Nid NID_ROOT_FOLDER = 0x122;
inline constexpr Nid NID_SEARCH_MANAGEMENT_QUEUE = 0x1E1;
inline constexpr Nid NID_SEARCH_ACTIVITY_LIST = 0x201;
inline constexpr Nid NID_SEARCH_DOMAIN_OBJECT = 0x261;
inline constexpr Nid NID_SEARCH_GATHERER_QUEUE = 0x281;
inline constexpr Nid NID_SEARCH_GATHERER_FOLDER_QUEUE = 0x321;
inline constexpr Nid NID_HIERARCHY_TABLE_TEMPLATE = 0x60D;
inline constexpr Nid NID_CONTENTS_TABLE_TEMPLATE = 0x60E;
inline constexpr Nid NID_ASSOC_CONTENTS_TABLE_TEMPLATE = 0x60F;
inline constexpr Nid NID_SEARCH_CONTENTS_TABLE_TEMPLATE = 0x610;
inline constexpr Nid NID_RECEIVE_FOLDER_TABLE = 0x62B;
// The receive-folder table's column of the folder that takes a message class.
inline constexpr std::uint32_t kTagReceiveFolderNid = 0x66050003;
inline constexpr Nid NID_OUTGOING_QUEUE_TABLE = 0x64C;
inline constexpr Nid NID_ATTACHMENT_TABLE = 0x671;
inline constexpr Nid NID_RECIPIENT_TABLE = 0x692;
// An internal node every Outlook store has, not described by [MS-PST]: a heap of client signature
// 0x9C over a BTH keyed by 16-byte GUIDs (empty in a new store).
inline constexpr Nid NID_GUID_INDEX = 0xC01;
inline constexpr std::uint8_t kClientSigGuidIndex = 0x9C;
// The search folder every Outlook store has below the root, with its update queue (0x2226),
// criteria object (0x2227) and contents table (0x2230).
inline constexpr Nid NID_SPAM_SEARCH_FOLDER = 0x2223;
// The one property of that folder's criteria object, 0 as Outlook writes it.
inline constexpr std::uint32_t kTagSearchFolderCriteriaState = 0x660B0003;
// PidTagLatestPstEnsure as Outlook 2013 and later write it in a new store.
inline constexpr std::uint32_t kLatestPstEnsure = 0xE0011;

inline constexpr Nid TableOf(Nid folder, Nid table_type) { return (folder & ~Nid{0x1F}) | table_type; }

// First indexes Outlook hands out per node type (HEADER.rgnid of a new store).
inline constexpr std::uint32_t kFirstSearchFolderIndex = 0x4000;
inline constexpr std::uint32_t kFirstNormalMessageIndex = 0x10000;
inline constexpr std::uint32_t kFirstAssocMessageIndex = 0x8000;

// Property tags the store sets itself ([MS-OXPROPS]).
namespace ptag {
inline constexpr std::uint32_t RecordKey = 0x0FF90102;
inline constexpr std::uint32_t DisplayName = 0x3001001F;
inline constexpr std::uint32_t ContentCount = 0x36020003;
inline constexpr std::uint32_t ContentUnreadCount = 0x36030003;
inline constexpr std::uint32_t Subfolders = 0x360A000B;
inline constexpr std::uint32_t ContainerClass = 0x3613001F;
inline constexpr std::uint32_t ValidFolderMask = 0x35DF0003;
inline constexpr std::uint32_t IpmSubtreeEntryId = 0x35E00102;
inline constexpr std::uint32_t IpmOutboxEntryId = 0x35E20102;
inline constexpr std::uint32_t IpmWastebasketEntryId = 0x35E30102;
inline constexpr std::uint32_t IpmSentMailEntryId = 0x35E40102;
inline constexpr std::uint32_t ViewsEntryId = 0x35E50102;
inline constexpr std::uint32_t CommonViewsEntryId = 0x35E60102;
inline constexpr std::uint32_t FinderEntryId = 0x35E70102;
inline constexpr std::uint32_t IpmAppointmentEntryId = 0x36D00102;
inline constexpr std::uint32_t IpmContactEntryId = 0x36D10102;
inline constexpr std::uint32_t IpmJournalEntryId = 0x36D20102;
inline constexpr std::uint32_t IpmNoteEntryId = 0x36D30102;
inline constexpr std::uint32_t IpmTaskEntryId = 0x36D40102;
inline constexpr std::uint32_t IpmDraftsEntryId = 0x36D70102;
inline constexpr std::uint32_t AdditionalRenEntryIds = 0x36D81102;
inline constexpr std::uint32_t PstLrNoRestrictions = 0x6633000B;
inline constexpr std::uint32_t PstPassword = 0x67FF0003;
inline constexpr std::uint32_t ReplVersionHistory = 0x0E340102;
inline constexpr std::uint32_t ReplFlags = 0x0E380003;
inline constexpr std::uint32_t LatestPstEnsure = 0x66FA0003;
inline constexpr std::uint32_t Comment = 0x3004001F;
inline constexpr std::uint32_t MessageClass = 0x001A001F;
inline constexpr std::uint32_t MessageFlags = 0x0E070003;
inline constexpr std::uint32_t MessageSize = 0x0E080003;
inline constexpr std::uint32_t MessageStatus = 0x0E170003;
inline constexpr std::uint32_t SearchKey = 0x300B0102;
inline constexpr std::uint32_t CreationTime = 0x30070040;
inline constexpr std::uint32_t LastModificationTime = 0x30080040;
inline constexpr std::uint32_t AttachSize = 0x0E200003;
inline constexpr std::uint32_t AttachNumber = 0x0E210003;
inline constexpr std::uint32_t AttachDataBinary = 0x37010102;
inline constexpr std::uint32_t AttachDataObject = 0x3701000D;
inline constexpr std::uint32_t AttachMethod = 0x37050003;
inline constexpr std::uint32_t RenderingPosition = 0x370B0003;
inline constexpr std::uint32_t Rowid = 0x30000003;
inline constexpr std::uint32_t ObjectType = 0x0FFE0003;
inline constexpr std::uint32_t DisplayType = 0x39000003;
inline constexpr std::uint32_t NameidBucketCount = 0x00010003;
inline constexpr std::uint32_t NameidStreamGuid = 0x00020102;
inline constexpr std::uint32_t NameidStreamEntry = 0x00030102;
inline constexpr std::uint32_t NameidStreamString = 0x00040102;
inline constexpr std::uint32_t NameidBucketBase = 0x10000102;
}  // namespace ptag

// PidTagValidFolderMask bits.
inline constexpr std::uint32_t FOLDER_IPM_SUBTREE_VALID = 0x01, FOLDER_IPM_INBOX_VALID = 0x02,
                               FOLDER_IPM_OUTBOX_VALID = 0x04, FOLDER_IPM_WASTEBASKET_VALID = 0x08,
                               FOLDER_IPM_SENTMAIL_VALID = 0x10, FOLDER_VIEWS_VALID = 0x20,
                               FOLDER_COMMON_VIEWS_VALID = 0x40, FOLDER_FINDER_VALID = 0x80;

inline constexpr std::uint32_t MSGFLAG_READ = 0x01;
inline constexpr std::uint32_t MSGFLAG_HASATTACH = 0x10;

// Column layouts of Outlook's templates, offsets and bits as Outlook writes them; every table of
// a kind keeps them (the recipient table adds the columns its recipients need after them).
const std::vector<ltp::TcColumn>& HierarchyTemplate();
const std::vector<ltp::TcColumn>& ContentsTemplate();
const std::vector<ltp::TcColumn>& AssocContentsTemplate();
const std::vector<ltp::TcColumn>& SearchContentsTemplate();
const std::vector<ltp::TcColumn>& RecipientTemplate();
const std::vector<ltp::TcColumn>& AttachmentTemplate();
// A folder's contents table: the template's columns and PidTagSearchKey, which Outlook's rows carry.
const std::vector<ltp::TcColumn>& FolderContentsColumns();
// A message's attachment table, laid out as Outlook lays it out: the template's columns and the
// attachment properties it shows, whether or not any attachment has them.
const std::vector<ltp::TcColumn>& MessageAttachmentColumns();
const std::vector<ltp::TcColumn>& ReceiveFolderColumns();
const std::vector<ltp::TcColumn>& OutgoingQueueColumns();
// The three tables Outlook keeps at 0x6B6, 0x6D7 and 0x6F8 for tracking changes to the store;
// a new store writes them empty.
inline constexpr Nid kChangeTrackingTables[] = {0x6B6, 0x6D7, 0x6F8};
const std::vector<ltp::TcColumn>& ChangeTrackingTables(Nid nid);

// The template's columns followed by columns for `extra` tags it lacks: 8- and 4-byte cells go
// after the template's 8/4-byte group, and the 2-byte, 1-byte groups move up behind them. At most
// 255 columns in all: further tags are left out.
std::vector<ltp::TcColumn> ExtendColumns(const std::vector<ltp::TcColumn>& base, const std::vector<std::uint32_t>& extra);

} // namespace velmora::pst::messaging
