// A paragraph of 300 characters of ordinary Chinese prose (about 160 distinct characters, none of
// them on a Latin layout): the text the borrowed-key tests and the mapping-change benchmark type.
#pragma once

namespace velloquent::testing {

inline constexpr const char* kChineseParagraph =
    "我家住在一个安静的小城里，城边有一条清澈的河流。每天早上，太阳从东边的山后慢慢升"
    "起，河面上飘着一层薄薄的雾。老人们喜欢在河边散步，孩子们背着书包去上学，街上的小"
    "店也陆续开门了。我常常在窗前喝一杯热茶，看着外面的人来来往往。春天的时候，路边的"
    "树长出新的叶子，花园里开满了各种颜色的花。夏天很热，但是傍晚的风很凉快，大家都喜"
    "欢坐在门口聊天。秋天是我最喜欢的季节，天气不冷也不热，田里的稻子变成了金黄色，农"
    "民们忙着收割。冬天偶尔会下雪，整个城市都变得白白的，非常美丽。虽然这里没有大城市"
    "那么热闹，但是生活很舒服，人们也很友好。我希望以后能一直住在这里，和家人朋友一起"
    "过简单而快乐的日子。周末我们去河边走走。";

}  // namespace velloquent::testing
