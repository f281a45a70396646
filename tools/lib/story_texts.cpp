/*
 * Holds the sample game's cast keys, help notes and spoken lines as constant tables and turns them
 * into two outputs. One is a tab-separated text, built by a plain walk over the three tables. The
 * other is the list of sound files for the spoken lines, made by handing all of them to Tool_Speak
 * in one call. Both outputs take a line's path from Recording, which keeps the paths in the text
 * and the names of the files the same. Neither output needs the other to be made first.
 */
#include "tools/lib/story_texts.h"

#include <sstream>
#include <vector>

#include "tools/lib/voice_texts.h"

namespace {

// Our own names for the cast slots no rule names.
const std::vector<std::pair<int, const char*>> kOpenCast = {
    {1, "Arbo"},     {6, "Lugo"},     {7, "Mabry"},    {9, "Nessa"},   {10, "Orrin"},   {12, "Pike"},
    {17, "Sable"},   {19, "Tamsin"},  {20, "Ulric"},   {26, "Mirla"},  {28, "Corwin"},  {29, "Delphy"},
    {30, "Eben"},    {31, "Fitch"},   {32, "Gideon"},  {34, "Hollis"}, {37, "Ingram"},  {38, "Jessop"},
    {41, "Kitt"},    {42, "Lemuel"},  {43, "Marten"},  {45, "Nolan"},  {46, "Osric"},   {47, "Perrin"},
    {48, "Quill"},   {49, "Rennick"}, {56, "Bramwell"}, {59, "Cato"},  {60, "Dunstan"}, {61, "Elsbeth"},
    {63, "Farrow"},  {66, "Garrick"}, {67, "Hester"},  {68, "Ivo"},    {69, "Jarla"},   {79, "Kessick"},
    {84, "Nimbly"},  {85, "Orla"},    {94, "Pasco"},   {95, "Quenby"}, {97, "Rook"},    {98, "Selby"},
    {99, "Tully"},
};

// The help pages: row 0 is each episode's opening note.
const std::vector<std::vector<const char*>> kHelp = {
    {"The first district.|Find work, find cash,|stay out of trouble.", "A crowbar can be had|for next to nothing.",
     "Somebody wants a drink.", "The bar gang watches|who comes in.", "The bar owner lost|his watch.",
     "Ravek is hiding from|somebody.", "Hollis has errands.", "Dorvel runs this|district.",
     "The bike needs a|battery.", "Oblan keeps a battery.", "Dace wants whiskey.", "The watch opens the|storeroom.",
     "Dace is happy now."},
    {"The toxic district.|Bring a specialist to|the safe.", "Nobody here hires out|until you help.",
     "Dorvel has a job.", "The errand goes on.", "The chemical plant key.", "Tavia is afraid.",
     "Dorvel is dead.", "The fuse box is blown."},
    {"The docks.|Huxo owns the water.", "The oil can.", "Grint talks.", "A fuse is missing.", "The second fuse.",
     "The guard wants a fee.", "The hirelings.", "The trophy.", "Big Pemmie joins."},
    {"The steel-mill town.", "Gristan is not here.", "The kids work the mill.", "Lusk knows things.",
     "Marrow has a story.", "Tolliver talks.", "The kids are scared.", "Ebrin is locked up.",
     "Ebrin is free.", "Ebrin is dead.", "Ebrin died in the cell.", "The office key."},
    {"The rail yards.", "The yard needs a fuse.", "Ivo talks.", "The valve handle."},
    {"The capital.|Win the gang over.", "The leaders have a job.", "The ticket.", "The train.", "No jokes here.",
     "They heard the shots."},
};

// One spoken line. Owner, role and number together form the name of its recording, so no two rows
// may share all three, or two files would go out under one path. The number counts from 0 within
// an owner's role. The pointers are to string literals, which live as long as the program.
struct line_t {
    const char* owner;
    const char* role;
    int number;
    const char* text;
};

// The sample episode's lines, the hired hands' and the player's answers; each has a recording
// of its own (Tool_StorySoundFiles).
const std::vector<line_t> kLines = {
    {"18", "first", 0, "Members only, pal."},
    {"18", "greeting", 0, "You want in? It'll cost you."},
    {"18", "greeting", 1, "Door money first, then we talk."},
    {"18", "greeting", 2, "Nobody gets in for free."},
    {"18", "cold_greeting", 0, "With a mouth like that, it costs more."},
    {"18", "reminder", 0, "I told you, it costs."},
    {"18", "fee", 0, "Ten bucks and you're in. Yes or no?"},
    {"18", "fee", 1, "Ten bucks. Take it or leave it."},
    {"18", "fee", 2, "Pay up or walk."},
    {"18", "fee", 3, "The fee's the fee."},
    {"18", "fee", 4, "You paying or what?"},
    {"18", "fee_stage", 0, "Twenty now, wise guy."},
    {"18", "fee_angry", 0, "Thirty. Keep talking and it goes up."},
    {"18", "cant_pay", 0, "Come back when you've got the cash."},
    {"18", "thanks", 0, "Go on in."},
    {"18", "go_in", 0, "Go on in, you paid."},
    {"18", "go_in", 1, "You're in, what are you waiting for?"},
    {"18", "go_in", 2, "Inside, before I change my mind."},
    {"18", "refuse", 0, "Then get lost."},
    {"18", "refuse", 1, "No cash, no door."},
    {"18", "refuse", 2, "Beat it."},
    {"14", "taunt", 0, "Nursing that one drink all night again, Ottie?"},
    {"14", "taunt", 1, "Your round, Ottie. It's always your round."},
    {"14", "taunt", 2, "Laugh any louder, Ottie, and they'll charge you rent."},
    {"14", "warning", 0, "Hey. Mind your mouth in here."},
    {"14", "warning", 1, "You deaf? I said watch your mouth."},
    {"14", "warning", 2, "Keep it up and you'll be picking up teeth."},
    {"14", "final", 0, "That's it. You're done here."},
    {"player", "yes", 0, "Yeah, alright."},
    {"player", "yes", 1, "Okay."},
    {"player", "no", 0, "Forget it."},
    {"player", "no", 1, "No way."},
    {"player", "cant_pay", 0, "I'm broke."},
    {"player", "combat", 0, "Take him out!"},
    {"player", "combat", 1, "Get him!"},
    {"player", "combat", 2, "Go!"},
    {"player", "combat", 3, "Him, there!"},
    {"player", "combat", 4, "Move in!"},
    {"hired_male", "line", 0, "Cash up front. Deal."},
    {"hired_male", "line", 1, "You got the money, I got the time."},
    {"hired_male", "line", 2, "Changed my mind."},
    {"hired_male", "line", 3, "Come back when you're flush."},
    {"hired_male", "line", 4, "Suit yourself."},
    {"hired_male", "line", 5, "I'll be here."},
    {"hired_male", "line", 6, "You've got enough help already."},
    {"hired_male", "line", 7, "Your crew's full, pal."},
    {"hired_male", "line", 8, "Lead the way."},
    {"hired_male", "line", 9, "I'm with you."},
    {"hired_male", "line", 10, "Let's go."},
    {"hired_male", "line", 11, "Not enough cash."},
    {"hired_male", "line", 12, "Short again?"},
    {"hired_male", "line", 13, "Money talks. Yours doesn't."},
    {"hired_orders", "line", 0, "On it."},
    {"hired_orders", "line", 1, "Going."},
    {"hired_orders", "line", 2, "Right away."},
    {"hired_orders", "line", 3, "Consider it done."},
    {"hired_orders", "line", 4, "Moving."},
    {"offer_male", "line", 0, "I'll do it for next to nothing."},
    {"offer_male", "line", 1, "Cheap, for you."},
    {"offer_male", "line", 2, "Twenty-five or so and I'm yours."},
    {"offer_male", "line", 3, "A few bucks and I'll follow."},
    {"offer_male", "line", 4, "Fifty, give or take."},
    {"offer_male", "line", 5, "I don't come cheap."},
    {"offer_male", "line", 6, "Seventy-five."},
    {"offer_male", "line", 7, "Quality costs."},
    {"offer_male", "line", 8, "A hundred, and worth it."},
    {"offer_male", "line", 9, "Top dollar for the best."},
    {"87", "wants_money", 0, "Five hundred. Not a cent less."},
    {"87", "price", 0, "The price is five hundred."},
    {"88", "wants_money", 0, "Bring the money first."},
    {"88", "price", 0, "Five hundred, friend."},
};

// Each speaker's voice: the guard low, the hands in between, the player higher.
float Pitch(const std::string& owner)
{
    if (owner == "18") return 120;
    if (owner == "14") return 150;
    if (owner == "player") return 200;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test:
    // hired_male, hired_orders and offer_male all get 165.
    if (owner.rfind("hired", 0) == 0 || owner.rfind("offer", 0) == 0) return 165;
    // Owners without a case of their own end here, such as 87 and 88.
    return 180;
}

std::string Recording(const line_t& l)
{
    // File names count from 1 while the numbers count from 0: owner 18, role fee, number 4 gives
    // actors/story/18/fee5.wav. The path has no sound/ in front, since the text lists it bare and
    // Tool_StorySoundFiles adds that folder itself.
    return std::string("actors/story/") + l.owner + "/" + l.role + std::to_string(l.number + 1) + ".wav";
}

}  // namespace

std::vector<pak_file_t> Tool_StorySoundFiles()
{
    std::vector<tool_speech_t> speech;
    for (const line_t& l : kLines)   // espeak's pitch runs 0-99 about its own 50
        speech.push_back({l.text, false, static_cast<int>(Pitch(l.owner)) / 4, Pitch(l.owner)});
    // The result has one entry per request in the same order, so spoken[i] belongs to kLines[i].
    // Skipping a row while building speech would shift the later recordings onto the wrong names.
    std::vector<std::string> spoken = Tool_Speak(speech);
    std::vector<pak_file_t> files;
    // The bytes are moved out and not copied, so spoken is of no more use after this loop.
    for (size_t i = 0; i < kLines.size(); i++) files.push_back({"sound/" + Recording(kLines[i]), std::move(spoken[i])});
    return files;
}

std::string Tool_StoryTexts()
{
    std::ostringstream out;
    // Records are written without escaping, so a tab or line break inside a table's text would
    // split its record.
    out << "# Story data of the sample game, made by dvx_mksample: cast, help pages, story lines.\n";
    for (const auto& [index, key] : kOpenCast)
        out << "cast\t" << index << "\t" << key << "\n";
    // Episodes are numbered from 1 and rows from 0: kHelp[1][4], the chemical plant key note,
    // comes out as episode 2, row 4. Inserting a note in the middle of an episode renumbers the
    // ones after it.
    for (size_t e = 0; e < kHelp.size(); e++)
        for (size_t row = 0; row < kHelp[e].size(); row++)
            out << "help\t" << e + 1 << "\t" << row << "\t" << kHelp[e][row] << "\n";
    // Every row has a recording here, so the "-" for none doesn't occur in this output.
    for (const line_t& l : kLines)
        out << "line\t" << l.owner << "\t" << l.role << "\t" << l.number << "\t" << l.text << "\t" << Recording(l) << "\n";
    return out.str();
}
