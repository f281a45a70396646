/*
 * Supplies the sample game's voice table and the sound files that go with it. The raw table is
 * text with one tab-separated row per line; Tool_VoiceTexts fills in a path for rows that have
 * none, and Tool_VoiceSoundFiles reads that finished text back, so both agree on the paths. Rows
 * under the voice folder are spoken by espeak-ng through Tool_Speak, which runs it in child
 * processes and collects the files they write; the other rows get plain tones. A line that can't
 * be spoken gets a substitute sound, and one warning is printed for the whole run.
 */
#include "tools/lib/voice_texts.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tools/lib/wav_writer.h"

// POSIX leaves it to the program to declare this. It's handed on to the espeak-ng processes so
// that they run with the same environment as the tool.
extern "C" char** environ;

namespace {

// Our own lines for the sample game's characters. A line without a recording of its own ("-")
// gets a spoken one under its table's folder.
const char* RawVoiceTexts()
{
    return
        "# Voice lines of the sample game, made by dvx_mksample. table\\tline\\ttext\\tcensored\\trecording\\tanswers\\tanswer lines\\tgesture\n"
        "male_fight\t0\tNow you've done it!\tNow you've done it!\tactors/voice/male_fight/line01.wav\t-\t\t0\n"
        "male_fight\t1\tYou're dead, pal!\tYou're dead, pal!\tactors/voice/male_fight/line02.wav\t-\t\t0\n"
        "male_fight\t2\tTake that!\tTake that!\tactors/voice/male_fight/line03.wav\t-\t\t0\n"
        "male_fight\t3\tEat lead!\tEat lead!\tactors/voice/male_fight/line04.wav\t-\t\t0\n"
        "male_fight\t4\tCome on then!\tCome on then!\tactors/voice/male_fight/line05.wav\t-\t\t0\n"
        "male_fight\t5\tYou picked the wrong street!\tYou picked the wrong street!\tactors/voice/male_fight/line06.wav\t-\t\t0\n"
        "male_fight\t6\tHere it comes!\tHere it comes!\tactors/voice/male_fight/line07.wav\t-\t\t0\n"
        "male_fight\t7\tGet him!\tGet him!\tactors/voice/male_fight/line08.wav\t-\t\t0\n"
        "male_fight\t8\tNobody walks away!\tNobody walks away!\tactors/voice/male_fight/line09.wav\t-\t\t0\n"
        "male_fight\t9\tThat's it, you're finished!\tThat's it, you're finished!\tactors/voice/male_fight/line10.wav\t-\t\t0\n"
        "female_fight\t0\tYou'll regret that!\tYou'll regret that!\t-\t-\t\t0\n"
        "female_fight\t1\tBack off, creep!\tBack off, creep!\t-\t-\t\t0\n"
        "female_fight\t2\tTake this!\tTake this!\t-\t-\t\t0\n"
        "female_fight\t3\tGet out of here!\tGet out of here!\t-\t-\t\t0\n"
        "female_fight\t4\tCome and get it!\tCome and get it!\t-\t-\t\t0\n"
        "female_fight\t5\tBad move, mister!\tBad move, mister!\t-\t-\t\t0\n"
        "female_fight\t6\tYou're going down!\tYou're going down!\t-\t-\t\t0\n"
        "female_fight\t7\tNobody touches me!\tNobody touches me!\t-\t-\t\t0\n"
        "female_cuss\t0\tGet lost, you rat!\tGet lost!\t-\t-\t\t0\n"
        "female_cuss\t1\tYou filthy pig!\tYou pig!\t-\t-\t\t0\n"
        "female_cuss\t2\tDrop dead, lowlife!\tDrop dead!\t-\t-\t\t0\n"
        "female_warn\t0\tPut that thing away.\tPut that thing away.\tactors/voice/female_warn/line01.wav\t-\t\t0\n"
        "female_warn\t1\tI don't like guns in my face.\tI don't like guns in my face.\tactors/voice/female_warn/line02.wav\t-\t\t0\n"
        "female_warn\t2\tLower it, or else.\tLower it, or else.\tactors/voice/female_warn/line03.wav\t-\t\t0\n"
        "female_warn\t3\tEasy with that piece.\tEasy with that piece.\tactors/voice/female_warn/line04.wav\t-\t\t0\n"
        "male_specific\t0\tThis is our street. Walk away.\tThis is our street. Walk away.\tactors/voice/male_specific/line01.wav\t-\t\t0\n"
        "male_specific\t1\tYou're on our turf, friend.\tYou're on our turf, friend.\tactors/voice/male_specific/line02.wav\t-\t\t0\n"
        "male_specific\t2\tSeen anybody around here?\tSeen anybody around here?\t-\t-\t\t0\n"
        "male_specific\t3\tQuiet night.\tQuiet night.\t-\t-\t\t0\n"
        "male_specific\t4\tKeep moving.\tKeep moving.\t-\t-\t\t0\n"
        "male_specific\t5\tWhat are you looking at?\tWhat are you looking at?\t-\t-\t\t0\n"
        "male_specific\t6\tI got my eye on you.\tI got my eye on you.\t-\t-\t\t0\n"
        "male_specific\t7\tDon't make trouble.\tDon't make trouble.\t-\t-\t\t0\n"
        "male_specific\t8\tThe boss won't like this.\tThe boss won't like this.\t-\t-\t\t0\n"
        "male_specific\t9\tSomebody's coming.\tSomebody's coming.\t-\t-\t\t0\n"
        "male_specific\t10\tStay close.\tStay close.\t-\t-\t\t0\n"
        "male_specific\t11\tWatch the corner.\tWatch the corner.\t-\t-\t\t0\n"
        "male_specific\t12\tI heard something.\tI heard something.\t-\t-\t\t0\n"
        "male_specific\t13\tOver here!\tOver here!\t-\t-\t\t0\n"
        "male_specific\t14\tCover me!\tCover me!\t-\t-\t\t0\n"
        "male_specific\t15\tI'm hit!\tI'm hit!\t-\t-\t\t0\n"
        "male_specific\t16\tFall back!\tFall back!\t-\t-\t\t0\n"
        "male_specific\t17\tWhere did he go?\tWhere did he go?\t-\t-\t\t0\n"
        "male_specific\t18\tCheck the alley.\tCheck the alley.\t-\t-\t\t0\n"
        "male_specific\t19\tHe's gone.\tHe's gone.\t-\t-\t\t0\n"
        "male_specific\t20\tNice and easy.\tNice and easy.\t-\t-\t\t0\n"
        "male_specific\t21\tHold it right there.\tHold it right there.\t-\t-\t\t0\n"
        "male_specific\t22\tYou lost?\tYou lost?\t-\t-\t\t0\n"
        "male_specific\t23\tMove along.\tMove along.\t-\t-\t\t0\n"
        "male_specific\t24\tHands where I see them.\tHands where I see them.\t-\t-\t\t0\n"
        "male_specific\t25\tWrong neighbourhood.\tWrong neighbourhood.\t-\t-\t\t0\n"
        "male_specific\t26\tLong way from home?\tLong way from home?\t-\t-\t\t0\n"
        "male_specific\t27\tNot so tough now.\tNot so tough now.\t-\t-\t\t0\n"
        "male_specific\t28\tLet's go.\tLet's go.\t-\t-\t\t0\n"
        "male_specific\t29\tThat's enough.\tThat's enough.\t-\t-\t\t0\n"
        "male_weapon\t0\tPut the gun away.\tPut the gun away.\tactors/voice/male_weapon/line01.wav\t-\t\t0\n"
        "male_weapon\t1\tYou point that at me again and you're done.\tYou point that at me again and you're done.\tactors/voice/male_weapon/line02.wav\t-\t\t0\n"
        "male_weapon\t2\tHolster it. Now.\tHolster it. Now.\tactors/voice/male_weapon/line03.wav\t-\t\t0\n"
        "male_grunt\t0\tHup!\tHup!\t-\t-\t\t0\n"
        "male_grunt\t1\tUgh!\tUgh!\t-\t-\t\t0\n"
        "male_grunt\t2\tHah!\tHah!\t-\t-\t\t0\n"
        "male_grunt\t3\tOof!\tOof!\t-\t-\t\t0\n"
        "male_grunt\t4\tArgh!\tArgh!\t-\t-\t\t0\n"
        "male_chat\t0\tCold tonight.\tCold tonight.\t-\tmale_chat\t1,5,9\t0\n"
        "male_chat\t1\tYou hear about the docks?\tYou hear about the docks?\t-\tmale_chat\t2,6,10\t0\n"
        "male_chat\t2\tBusiness is slow.\tBusiness is slow.\t-\tmale_chat\t3,7,11\t0\n"
        "male_chat\t3\tI need a drink.\tI need a drink.\t-\tmale_chat\t4,8,12\t0\n"
        "male_chat\t4\tKeep your voice down.\tKeep your voice down.\t-\tmale_chat\t5,9,13\t0\n"
        "male_chat\t5\tThe boss is in a mood.\tThe boss is in a mood.\t-\tmale_chat\t6,10,14\t0\n"
        "male_chat\t6\tGot a smoke?\tGot a smoke?\t-\tmale_chat\t7,11,15\t0\n"
        "male_chat\t7\tRain again.\tRain again.\t-\tmale_chat\t8,12,16\t0\n"
        "male_chat\t8\tSeen the new guy?\tSeen the new guy?\t-\tmale_chat\t9,13,17\t0\n"
        "male_chat\t9\tDon't trust him.\tDon't trust him.\t-\tmale_chat\t10,14,18\t0\n"
        "male_chat\t10\tI've been here all night.\tI've been here all night.\t-\tmale_chat\t11,15,19\t0\n"
        "male_chat\t11\tMy feet hurt.\tMy feet hurt.\t-\tmale_chat\t12,16,0\t0\n"
        "male_chat\t12\tSame old street.\tSame old street.\t-\tmale_chat\t13,17,1\t0\n"
        "male_chat\t13\tWhat's the word?\tWhat's the word?\t-\tmale_chat\t14,18,2\t0\n"
        "male_chat\t14\tNothing doing.\tNothing doing.\t-\tmale_chat\t15,19,3\t0\n"
        "male_chat\t15\tHeard sirens earlier.\tHeard sirens earlier.\t-\tmale_chat\t16,0,4\t0\n"
        "male_chat\t16\tStay sharp.\tStay sharp.\t-\tmale_chat\t17,1,5\t0\n"
        "male_chat\t17\tMoney's tight.\tMoney's tight.\t-\tmale_chat\t18,2,6\t0\n"
        "male_chat\t18\tLong shift.\tLong shift.\t-\tmale_chat\t19,3,7\t0\n"
        "male_chat\t19\tLet's get out of here soon.\tLet's get out of here soon.\t-\tmale_chat\t0,4,8\t0\n"
        "female_neutral\t0\tNice night for it.\tNice night for it.\t-\tfemale_neutral\t2,7\t0\n"
        "female_neutral\t1\tYou waiting for someone?\tYou waiting for someone?\t-\tfemale_neutral\t3,8\t0\n"
        "female_neutral\t2\tI've seen better days.\tI've seen better days.\t-\tfemale_neutral\t4,9\t0\n"
        "female_neutral\t3\tDon't stare.\tDon't stare.\t-\tfemale_neutral\t5,10\t0\n"
        "female_neutral\t4\tIt's quiet. Too quiet.\tIt's quiet. Too quiet.\t-\tfemale_neutral\t6,11\t0\n"
        "female_neutral\t5\tWhat's your story?\tWhat's your story?\t-\tfemale_neutral\t7,12\t0\n"
        "female_neutral\t6\tI know that look.\tI know that look.\t-\tfemale_neutral\t8,13\t0\n"
        "female_neutral\t7\tBuy me a drink?\tBuy me a drink?\t-\tfemale_neutral\t9,14\t0\n"
        "female_neutral\t8\tMind your business.\tMind your business.\t-\tfemale_neutral\t10,15\t0\n"
        "female_neutral\t9\tThis town never sleeps.\tThis town never sleeps.\t-\tfemale_neutral\t11,0\t0\n"
        "female_neutral\t10\tHeard the news?\tHeard the news?\t-\tfemale_neutral\t12,1\t0\n"
        "female_neutral\t11\tKeep walking.\tKeep walking.\t-\tfemale_neutral\t13,2\t0\n"
        "female_neutral\t12\tYou new here?\tYou new here?\t-\tfemale_neutral\t14,3\t0\n"
        "female_neutral\t13\tNobody asked you.\tNobody asked you.\t-\tfemale_neutral\t15,4\t0\n"
        "female_neutral\t14\tI'm tired.\tI'm tired.\t-\tfemale_neutral\t0,5\t0\n"
        "female_neutral\t15\tRain's coming.\tRain's coming.\t-\tfemale_neutral\t1,6\t0\n"
        "male_opening\t0\tWho are you? Never seen you round here.\tWho are you? Never seen you round here.\t-\t-\t\t0\n"
        "female_opening\t0\tWell, look who it is.\tWell, look who it is.\t-\t-\t\t0\n"
        "female_opening\t1\tYou lost, honey?\tYou lost, honey?\t-\t-\t\t0\n"
        "female_opening\t2\tHaven't seen you before.\tHaven't seen you before.\t-\t-\t\t0\n"
        "female_opening\t3\tWhat do you want?\tWhat do you want?\t-\t-\t\t0\n"
        "male_calm\t0\tWhat's up?\tWhat's up?\t-\t-\t\t0\n"
        "male_calm\t1\tYeah?\tYeah?\t-\t-\t\t0\n"
        "male_calm\t2\tMake it quick.\tMake it quick.\t-\t-\t\t0\n"
        "male_calm\t3\tI'm listening.\tI'm listening.\t-\t-\t\t0\n"
        "male_calm\t4\tYou want something?\tYou want something?\t-\t-\t\t0\n"
        "male_calm\t5\tTalk.\tTalk.\t-\t-\t\t0\n"
        "male_calm\t6\tNot now.\tNot now.\t-\t-\t\t0\n"
        "male_calm\t7\tGo on.\tGo on.\t-\t-\t\t0\n"
        "male_calm\t8\tHuh?\tHuh?\t-\t-\t\t0\n"
        "male_calm\t9\tSure, sure.\tSure, sure.\t-\t-\t\t0\n"
        "male_calm\t10\tWhatever you say.\tWhatever you say.\t-\t-\t\t0\n"
        "male_rude\t0\tWatch your mouth.\tWatch it.\t-\t-\t\t0\n"
        "male_rude\t1\tSay that again.\tSay that again.\t-\t-\t\t0\n"
        "male_rude\t2\tYou got a problem?\tYou got a problem?\t-\t-\t\t0\n"
        "male_rude\t3\tCareful now.\tCareful now.\t-\t-\t\t0\n"
        "male_rude\t4\tReal funny.\tReal funny.\t-\t-\t\t0\n"
        "male_rude\t5\tKeep talking.\tKeep talking.\t-\t-\t\t0\n"
        "male_rude\t6\tYou're pushing it.\tYou're pushing it.\t-\t-\t\t0\n"
        "male_rude\t7\tWho asked you?\tWho asked you?\t-\t-\t\t0\n"
        "male_rude\t8\tBeat it.\tBeat it.\t-\t-\t\t0\n"
        "male_rude\t9\tDo I know you?\tDo I know you?\t-\t-\t\t0\n"
        "male_rude\t10\tGet out of my face.\tGet out of my face.\t-\t-\t\t0\n"
        "male_rude\t11\tCute.\tCute.\t-\t-\t\t0\n"
        "male_rude\t12\tThink you're tough?\tThink you're tough?\t-\t-\t\t0\n"
        "male_rude\t13\tLast warning.\tLast warning.\t-\t-\t\t0\n"
        "male_rude\t14\tYou don't learn.\tYou don't learn.\t-\t-\t\t0\n"
        "male_rude\t15\tOne more word.\tOne more word.\t-\t-\t\t0\n"
        "male_rude\t16\tThat's it.\tThat's it.\t-\t-\t\t0\n"
        "male_insulted\t0\tYou're gonna pay for that!\tYou'll pay!\t-\t-\t\t0\n"
        "male_insulted\t1\tNobody talks to me like that!\tNobody talks to me like that!\t-\t-\t\t0\n"
        "female_curse1\t0\tHello yourself.\tHello yourself.\t-\t-\t\t0\n"
        "female_curse1\t1\tMm-hm.\tMm-hm.\t-\t-\t\t0\n"
        "female_curse1\t2\tWhat?\tWhat?\t-\t-\t\t0\n"
        "female_curse1\t3\tSure.\tSure.\t-\t-\t\t0\n"
        "female_curse1\t4\tGo on.\tGo on.\t-\t-\t\t0\n"
        "female_curse2\t0\tWatch your tongue.\tWatch it.\t-\t-\t\t0\n"
        "female_curse2\t1\tCharming.\tCharming.\t-\t-\t\t0\n"
        "female_curse2\t2\tGet lost.\tGet lost.\t-\t-\t\t0\n"
        "female_curse2\t3\tTry again.\tTry again.\t-\t-\t\t0\n"
        "female_curse3\t0\tThat does it!\tThat does it!\t-\t-\t\t0\n"
        "female_curse3\t1\tYou'll be sorry!\tYou'll be sorry!\t-\t-\t\t0\n"
        "female_curse3\t2\tHow dare you!\tHow dare you!\t-\t-\t\t0\n"
        "stranger\t0\tSpare a coin?\tSpare a coin?\t-\t-\t\t0\n"
        "stranger\t1\tLeave me be.\tLeave me be.\t-\t-\t\t0\n"
        "stranger\t2\tI don't know nothing.\tI don't know nothing.\t-\t-\t\t0\n"
        "stranger\t3\tNice coat.\tNice coat.\t-\t-\t\t0\n"
        "stranger\t4\tGo away.\tGo away.\t-\t-\t\t0\n"
        "stranger\t5\tGot a light?\tGot a light?\t-\t-\t\t0\n"
        "stranger\t6\tSeen my dog?\tSeen my dog?\t-\t-\t\t0\n"
        "stranger\t7\tIt's all going to pieces.\tIt's all going to pieces.\t-\t-\t\t0\n"
        "stranger\t8\tMind the puddle.\tMind the puddle.\t-\t-\t\t0\n"
        "stranger\t9\tHm?\tHm?\t-\t-\t\t0\n"
        "stranger\t10\tLovely weather.\tLovely weather.\t-\t-\t\t0\n"
        "stranger\t11\tCan't sleep.\tCan't sleep.\t-\t-\t\t0\n"
        "stranger\t12\tThey took my bench.\tThey took my bench.\t-\t-\t\t0\n"
        "stranger\t13\tDon't look at me.\tDon't look at me.\t-\t-\t\t0\n"
        "stranger\t14\tWho sent you?\tWho sent you?\t-\t-\t\t0\n"
        "stranger\t15\tMove along, stranger.\tMove along, stranger.\t-\t-\t\t0\n"
        "male_known\t0\tYou again.\tYou again.\t-\t-\t\t0\n"
        "male_known\t1\tBack, huh?\tBack, huh?\t-\t-\t\t0\n"
        "female_known\t0\tYou again?\tYou again?\t-\t-\t\t0\n"
        "female_known\t1\tStill around?\tStill around?\t-\t-\t\t0\n"
        "female_known\t2\tDidn't learn?\tDidn't learn?\t-\t-\t\t0\n"
        "female_known\t3\tWhat now?\tWhat now?\t-\t-\t\t0\n"
        "female_known\t4\tOh, it's you.\tOh, it's you.\t-\t-\t\t0\n"
        "male_hurt\t0\tI'm bleeding here.\tI'm bleeding here.\t-\t-\t\t0\n"
        "male_hurt\t1\tI need a doctor.\tI need a doctor.\t-\t-\t\t0\n"
        "female_pain\t0\tOw! Watch it!\tOw! Watch it!\tactors/female/pain1.wav\t-\t\t0\n"
        "female_pain\t1\tHey! That hurt!\tHey! That hurt!\tactors/female/pain2.wav\t-\t\t0\n"
        "female_pain\t2\tAah!\tAah!\tactors/female/pain3.wav\t-\t\t0\n"
        "female_pain\t3\tOhh!\tOhh!\tactors/female/pain4.wav\t-\t\t0\n"
        "female_pain\t4\tNo more!\tNo more!\tactors/female/pain5.wav\t-\t\t0\n"
        "female_pain\t6\tI'm burning!\tI'm burning!\tactors/female/f_flamedeath1.wav\t-\t\t0\n"
        "female_pain\t7\tPut it out!\tPut it out!\tactors/female/f_flamedeath2.wav\t-\t\t0\n"
        "female_pain\t8\tFire!\tFire!\tactors/female/f_flamedeath2.wav\t-\t\t0\n"
        "male_pain\t10\tI'm on fire!\tI'm on fire!\tactors/male/flamedeath1.wav\t-\t\t0\n"
        "male_pain\t11\tGet it off me!\tGet it off me!\tactors/male/flamedeath2.wav\t-\t\t0\n"
        "male_pain\t12\tFire! Fire!\tFire! Fire!\tactors/male/flamedeath3.wav\t-\t\t0\n"
        "male_friendly_fire\t0\tWatch where you're shooting, boss!\tWatch where you're shooting, boss!\tactors/male/hiredguy/wounded/friendlyfire1.wav\t-\t\t0\n"
        "male_friendly_fire\t1\tHey! I'm on your side!\tHey! I'm on your side!\tactors/male/hiredguy/wounded/friendlyfire2.wav\t-\t\t0\n"
        "female_flame_death\t0\tI'm burning!\tI'm burning!\tactors/female/f_flamedeath1.wav\t-\t\t0\n"
        "female_flame_death\t1\tPut it out!\tPut it out!\tactors/female/f_flamedeath2.wav\t-\t\t0\n"
        "male_flame_death\t0\tI'm on fire!\tI'm on fire!\tactors/male/flamedeath1.wav\t-\t\t0\n"
        "male_flame_death\t1\tGet it off me!\tGet it off me!\tactors/male/flamedeath2.wav\t-\t\t0\n";
}

// Splits a row at its tabs. An empty column in the middle is kept as an empty string, which rows
// without answer lines need so that their gesture stays in its place. An empty column at the very
// end is dropped, and an empty line gives no fields, so callers check the size before they index.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '\t');)
        fields.push_back(f);
    return fields;
}

// Serves two jobs that must agree: building the paths of rows without a recording, and telling
// spoken rows from toned ones. Rows that name a recording under this folder themselves, such as
// those of male_fight, are spoken too.
constexpr const char* kSpokenFolder = "actors/voice/";

// A voice line waiting to be spoken, held together with the path it will be stored under, since
// Tool_Speak neither takes nor returns names.
struct spoken_t {
    std::string wav;
    tool_speech_t speech;
};

// A sound for the cries and for voice lines that couldn't be spoken. The second frequency is four
// fifths of the first, so 200 goes with 160. The encoded bytes are copied into a string, the form
// in which the callers store file content.
std::string Tone(float hz)
{
    tool_wav_t wav;
    wav.samples = Tool_ToneSamples(wav.rate, 0.4f, hz, hz * 0.8f, 0.1f);
    std::vector<uint8_t> bytes = Tool_EncodeWav(wav);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Made a few at a time. The same program and text give the same bytes, so the content build
// stays reproducible. Spoken at about a quarter of full scale, as the guns are, so that a gang's
// shouts over its own fire leave the mix headroom.
std::vector<std::string> Tool_Speak(const std::vector<tool_speech_t>& lines)
{
    // Sized up front so that out[i] belongs to lines[i] whatever happens. An entry that is still
    // empty after the launches means the line wasn't spoken.
    std::vector<std::string> out(lines.size());
    // mkdtemp writes the final name over the six X's, so this has to be a writable array, and dir
    // must be set after the call.
    char pattern[] = "/tmp/dvxvoiceXXXXXX";
    const bool have_dir = mkdtemp(pattern) != nullptr;
    const std::filesystem::path dir = pattern;
    constexpr size_t kAtOnce = 8;
    // Each round starts up to eight processes and waits for them before the next one begins: 20
    // lines run as 8, 8 and 4. Without the rounds a long table would start one process per line at
    // the same time.
    for (size_t first = 0; have_dir && first < lines.size(); first += kAtOnce) {
        std::vector<pid_t> running;
        for (size_t i = first; i < lines.size() && i < first + kAtOnce; i++) {
            // No shell is involved, so apostrophes and exclamation marks in a text reach espeak-ng
            // as they are. The output file is named after the line's index in the whole list, not
            // in the round, which keeps the names distinct. Here -s sets the speed in words a
            // minute, -a the loudness, -p the pitch and -w the file to write.
            std::vector<std::string> args = {"espeak-ng", "-v", lines[i].female ? "en-us+f3" : "en-us+m3",
                                             "-s", "160", "-a", "35", "-p", std::to_string(lines[i].pitch),
                                             "-w", (dir / (std::to_string(i) + ".wav")).string(), lines[i].text};
            // posix_spawnp wants an array of writable char pointers closed by a null. They point
            // into the strings of args, so args must neither change nor go out of scope before the
            // call returns.
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = -1;
            // A failed start is recorded as -1 and not left out, so that running[k] keeps matching
            // line first + k.
            running.push_back(posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1);
        }
        // Waits in the order of starting, not of finishing, which costs nothing because the round
        // has to end as a whole. The wait also reaps each started child, so none stays behind as a
        // zombie.
        for (size_t k = 0; k < running.size(); k++) {
            int status = 0;
            // The order of these checks matters. waitpid with -1 would wait for any child and
            // could take the exit of another line's process, so failed starts must drop out first.
            // The status means something only once waitpid has succeeded, and the exit code only
            // after WIFEXITED has ruled out death by a signal. A line that drops out here keeps
            // its empty entry.
            if (running[k] <= 0 || waitpid(running[k], &status, 0) != running[k] || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                continue;
            // The index is the same as at the launch: the third process of the second round wrote
            // 10.wav. If the file can't be opened, the entry stays empty and counts as unspoken.
            std::ifstream in(dir / (std::to_string(first + k) + ".wav"), std::ios::binary);
            out[first + k].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // The recordings are in memory by now, so the folder can go. With ec passed in, a failed
    // removal is reported there and ignored, where the other overload would throw.
    std::error_code ec;
    if (have_dir)
        std::filesystem::remove_all(dir, ec);
    // Second pass for lines without a recording, whatever the reason. A line with a positive
    // stand_in_hz gets samples made from its text at that pitch. The others stay empty for the
    // caller to deal with, as Tool_VoiceSoundFiles does with its tones.
    for (size_t i = 0; i < lines.size(); i++) {
        if (!out[i].empty() || lines[i].stand_in_hz <= 0)
            continue;
        tool_wav_t wav;
        wav.samples = Tool_SpokenSamples(wav.rate, lines[i].text, lines[i].stand_in_hz);
        std::vector<uint8_t> bytes = Tool_EncodeWav(wav);
        out[i].assign(bytes.begin(), bytes.end());
        Tool_WarnUnspoken();
    }
    return out;
}

// Writes to the error output and lets the build carry on, since the lines in question still get a
// sound.
void Tool_WarnUnspoken()
{
    static bool warned = false;
    if (warned)
        return;
    warned = true;
    std::fprintf(stderr, "WARNING: espeak-ng did not speak every voice line (is it installed? scripts/setup.sh "
                         "installs it): those lines are stand-ins\n");
}

// Returns the raw table with each missing recording replaced by a path. Other lines, the heading
// included, pass through as they are.
std::string Tool_VoiceTexts()
{
    std::istringstream text(RawVoiceTexts());
    std::string out;
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> fields = Fields(line);
        // The size test must come before fields[4] is read. Only the recording column is looked
        // at, so the "-" that stands for no answers in the next column is left alone.
        if (!line.empty() && line[0] != '#' && fields.size() >= 5 && fields[4] == "-") {
            char name[32];
            std::snprintf(name, sizeof name, "/line%02d.wav", std::atoi(fields[1].c_str()) + 1);
            fields[4] = kSpokenFolder + fields[0] + name;
            // Puts the row together again with a tab before every field but the first. No column
            // is lost on the way, because the rows end in a filled gesture column and Fields drops
            // only an empty last one.
            line.clear();
            for (size_t i = 0; i < fields.size(); i++)
                line += (i ? "\t" : "") + fields[i];
        }
        // getline took the line break off, so it's put back here for changed and unchanged lines
        // alike.
        out += line + "\n";
    }
    return out;
}

// Gives one file per distinct path in the finished table, the tones first and the spoken lines
// after them. Speaking is put off until the whole table has been read, so that Tool_Speak gets one
// long list and can work on several lines at a time.
std::vector<pak_file_t> Tool_VoiceSoundFiles()
{
    std::vector<pak_file_t> files;
    std::vector<spoken_t> spoken;
    // Reads the finished text and not the raw one, where many rows still have "-" and would be
    // skipped below.
    std::istringstream text(Tool_VoiceTexts());
    std::set<std::string> made;   // lines of several tables may share a recording
    // Pitch of the next tone, carried on from the first loop into the second. It climbs in steps
    // of 10 from 180 to 320 and then starts over, which makes 15 different pitches. The table's
    // twelve toned recordings use 180 to 290, so the first voice line that needs a tone gets 300.
    float hz = 180;
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = Fields(line);
        // The insert reports false when the path is already in the set, so the first row to name a
        // recording wins: f_flamedeath2.wav is named by three rows and made once. It stands last
        // so that short rows and "-" don't reach the set.
        if (fields.size() < 5 || fields[4] == "-" || !made.insert(fields[4]).second)
            continue;
        // The voice folders are spoken; the cries of pain and fire stay tones.
        if (fields[4].rfind(kSpokenFolder, 0) == 0) {
            // Speaks the text column, not the censored one. The voice follows the table's name:
            // tables starting with female get the female voice, and the others, stranger among
            // them, the male one. No pitch is given, so the defaults of tool_speech_t apply.
            spoken.push_back({fields[4], {fields[2], fields[0].rfind("female", 0) == 0}});
            continue;
        }
        files.push_back({"sound/" + fields[4], Tone(hz)});
        hz = hz >= 320 ? 180 : hz + 10;   // each line a voice of its own pitch
    }
    // Copied out in order, so that voices[i] below belongs to spoken[i].
    std::vector<tool_speech_t> speech;
    for (const spoken_t& line : spoken) speech.push_back(line.speech);
    std::vector<std::string> voices = Tool_Speak(speech);
    bool toned = false;
    for (size_t i = 0; i < spoken.size(); i++) {
        // Nothing came back for this line, so a tone takes its place and the path in the voice
        // table still leads to a file.
        if (voices[i].empty()) {
            toned = true;
            voices[i] = Tone(hz);
            hz = hz >= 320 ? 180 : hz + 10;
        }
        // The table's paths leave out the sound/ folder, so it's added here as it is for the tones
        // above.
        files.push_back({"sound/" + spoken[i].wav, std::move(voices[i])});
    }
    if (toned)
        Tool_WarnUnspoken();
    return files;
}
