// The window's command ids, control ids and user messages, in one place.
// Every command id lies below 32767 (the highest menu id wx takes) and
// outside wx's own id range (4999-5999).
#pragma once

#include <wx/event.h>

namespace pst {

enum CommandId : int {
    kCmdSelectFile = 22863,
    kCmdSave = 22860,
    kCmdStatusBar = 22902,  // the View menu's "&Status Bar"
    kCmdTaskBar = 22901,
    kCmdFindMessage = 22879,
    kCmdSoftwareHelp = 22865,
    kCmdSaveSnapshot = 21446,
    kCmdLoadSnapshot = 21447,
    kCmdStop = 22871,
    kCmdCustomizeToolbar = 22770,  // the toolbar's "Customize..."

    // The item list pane's tools and right-click menu.
    kCmdListReport = 22870,  // "Save list information to HTML file"
    kCmdShowCalendar = 22872,
    kCmdPlannerDay = 22873,
    kCmdPlannerWorkWeek = 22874,
    kCmdPlannerWeek = 22875,
    kCmdPlannerMonth = 22876,
    kCmdItemSaveMsg = 22884,
    kCmdItemSaveEml = 22885,
    kCmdItemSaveTxt = 22887,
    kCmdItemSaveRtf = 22888,
    kCmdItemSavePdf = 22889,
    kCmdItemSaveHtml = 22890,
    kCmdItemSaveMhtml = 22891,

    // Task pane: the reports, then one command per save target (the pane's
    // order and each task's target are TaskEntries()).
    kCmdTaskBase = 25000,
    kCmdReportItemTypes = kCmdTaskBase + 0,
    kCmdReportByDate = kCmdTaskBase + 1,
    kCmdReportBySender = kCmdTaskBase + 2,
    kCmdReportInteraction = kCmdTaskBase + 3,
    kCmdSavePst = kCmdTaskBase + 4,
    kCmdSaveMsg = kCmdTaskBase + 5,
    kCmdSaveDbx = kCmdTaskBase + 6,
    kCmdSaveEml = kCmdTaskBase + 7,
    kCmdSaveMbox = kCmdTaskBase + 8,
    kCmdSaveTxt = kCmdTaskBase + 10,
    kCmdSaveRtf = kCmdTaskBase + 11,
    kCmdSaveHtml = kCmdTaskBase + 12,
    kCmdSaveMhtml = kCmdTaskBase + 13,
    kCmdSavePdf = kCmdTaskBase + 14,
    kCmdOffice365 = kCmdTaskBase + 15,
    kCmdGroupWise = kCmdTaskBase + 16,
    kCmdDomino = kCmdTaskBase + 17,
    kCmdExchange = kCmdTaskBase + 18,
    kCmdGmail = kCmdTaskBase + 19,
    kCmdYahoo = kCmdTaskBase + 20,
    kCmdAol = kCmdTaskBase + 21,
    kCmdOutlookCom = kCmdTaskBase + 22,
    kCmdICloud = kCmdTaskBase + 23,
    kCmdCompanyImap = kCmdTaskBase + 24,
    kCmdGoogleApps = kCmdTaskBase + 25,
};

// Control ids the tests find windows by.
enum ControlId : int {
    kIdFolderTree = 4101,
    kIdItemGrid = 400,
    kIdContactCards = 500,
    kIdPlanner = 600,
    kIdListCaption = 1030,
    kIdTaskPane = 560,
    kIdProcessingStepLine = 1053,
    kIdProcessingDetailLine = 1056,
    kIdProcessingMessageLine = 1057,
    kIdProcessingProgress = 1055,
    kIdWizardBack = 12323,
    kIdWizardNext = 12324,
    kIdWizardFinish = 12325,
    kIdWizardHelpLink = 1071,
    kIdSourceCombo = 1079,
    kIdSourceBrowse = 1034,
    kIdSourceSearch = 1064,
    kIdSourceList = 1046,
    kIdSourceAdd = 1115,
    kIdSourceRemove = 1116,
    kIdRadioSingle = 1060,
    kIdRadioMultiple = 1067,
    kIdRadioSnapshot = 1108,
    kIdSearchPath = 1042,
    kIdSearchBrowse = 1037,
    kIdSearchStart = 1036,
    kIdSearchLabel = 1053 + 1000,
    kIdSearchList = 1046 + 1000,
};

}  // namespace pst

// The frame's user messages (posted or sent as events to the main frame).
wxDECLARE_EVENT(UM_START_SELECT_FILE, wxCommandEvent);
wxDECLARE_EVENT(UM_SHOW_HELP_TOPIC, wxCommandEvent);    // the topic number in the int
wxDECLARE_EVENT(UM_LOAD_FOLDER_ITEMS, wxCommandEvent);  // the tree item in the extra long
wxDECLARE_EVENT(UM_PARSE_FOUND_FILE, wxCommandEvent);   // the found file's root item in the extra long
wxDECLARE_EVENT(UM_PROCESS_COMPLETED, wxCommandEvent);
wxDECLARE_EVENT(UM_STOP_PROCESS, wxCommandEvent);
